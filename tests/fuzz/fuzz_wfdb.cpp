// A WFDB header and its signal file from one input: the header up to the first zero byte,
// the signal file's bytes after it. The header names its signal file "r.dat" to reach it.
#include <cstring>
#include <string>

#include "fuzz_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const void* zero = std::memchr(bytes, 0, size);
  std::size_t header =
      zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - bytes) : size;
  std::filesystem::path dir = fuzz_records::scratch();
  fuzz_records::put(dir / "r.hea", bytes, header);
  std::size_t rest = header < size ? header + 1 : size;
  fuzz_records::put(dir / "r.dat", bytes + rest, size - rest);
  record_file::Options options;
  fuzz_records::check((dir / "r.hea").string(), options);
  options.channel = "2";
  fuzz_records::check((dir / "r.hea").string(), options);
  record_file::channels((dir / "r.hea").string(), {});
  return 0;
}
