// Annotation files from any bytes: a clean error or annotations that keep their promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "annotations.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::int64_t length = 1 << 20;
  const beats::ReadResult read =
      beats::parseAnnotations(std::span<const std::uint8_t>(data, size), "f.atr", length);
  if (!read.ok) {
    if (read.error.rfind("f.atr: byte ", 0) != 0 || !read.annotations.empty()) std::abort();
    return 0;
  }
  std::int64_t last = 0;
  for (const beats::Annotation& a : read.annotations) {
    if (a.sample < last || a.sample >= length || beats::mnemonic(a.code).empty() ||
        a.offset + 2 > size)
      std::abort();
    last = a.sample;
  }
  return 0;
}
