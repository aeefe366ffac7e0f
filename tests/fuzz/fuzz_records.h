// What every record read must keep, whatever bytes it was given: a failure is a message,
// a success holds samples whose missing ones are counted, and text that is UTF-8.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "record_file.h"

namespace fuzz_records {

inline std::filesystem::path scratch() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz_records_XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    return std::filesystem::path(pattern);
  }();
  return dir;
}

inline void put(const std::filesystem::path& path, const char* data, std::size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(data, static_cast<std::streamsize>(size));
}

inline bool utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t more = c < 0x80             ? 0
                       : (c & 0xe0) == 0xc0 ? 1
                       : (c & 0xf0) == 0xe0 ? 2
                       : (c & 0xf8) == 0xf0 ? 3
                                            : 9;
    if (more == 9 || i + more >= s.size() + (more ? 0 : 1)) return false;
    for (std::size_t k = 1; k <= more; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    i += more + 1;
  }
  return true;
}

inline void check(const std::string& path, const record_file::Options& options) {
  record_file::Result r = record_file::read(path, options);
  if (!r.ok) {
    if (r.error.empty() || !utf8(r.error)) std::abort();
    return;
  }
  std::size_t missing = 0;
  for (double x : r.record.samples) missing += std::isnan(x) ? 1 : 0;
  if (r.record.samples.empty() || missing != r.record.missingSamples) std::abort();
  if (!utf8(r.record.units) || !utf8(r.record.channelName)) std::abort();
  if (!(r.record.frequencyHz >= 0) || !std::isfinite(r.record.frequencyHz)) std::abort();
  // A window of what was read holds the same samples.
  if (r.record.samples.size() > 2) {
    record_file::Options part = options;
    part.from = 1;
    part.to = r.record.samples.size() - 1;
    record_file::Result w = record_file::read(path, part);
    if (!w.ok || w.record.samples.size() != r.record.samples.size() - 2) std::abort();
    for (std::size_t i = 0; i < w.record.samples.size(); ++i) {
      double a = w.record.samples[i];
      double b = r.record.samples[i + 1];
      if (!(a == b || (std::isnan(a) && std::isnan(b)))) std::abort();
    }
  }
}

}  // namespace fuzz_records
