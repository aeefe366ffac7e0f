// Any bytes as an EDF or EDF+ file.
#include "fuzz_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::filesystem::path path = fuzz_records::scratch() / "r.edf";
  fuzz_records::put(path, reinterpret_cast<const char*>(data), size);
  record_file::Options options;
  fuzz_records::check(path.string(), options);
  options.channel = "2";
  fuzz_records::check(path.string(), options);
  record_file::channels(path.string(), {});
  return 0;
}
