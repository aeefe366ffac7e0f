// Every float's record against the reference (record_text_reference.h), byte for byte: all 2^32 bit
// patterns, or the range given as two hexadecimal bit patterns (first, last inclusive) so
// the run can be split. About 20 minutes on one core, most of them in the exponent form
// (a microsecond a value), so not among the unit tests; exits 1 on any difference and
// names the first ones.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "record_text.h"
#include "record_text_reference.h"

int main(int argc, char** argv) {
  uint64_t first = 0;
  uint64_t last = 0xFFFFFFFF;
  if (argc == 3) {
    first = std::strtoull(argv[1], nullptr, 16);
    last = std::strtoull(argv[2], nullptr, 16);
  }
  if ((argc != 1 && argc != 3) || first > last || last > 0xFFFFFFFF) {
    std::fprintf(stderr, "usage: %s [FIRST LAST]   (bit patterns in hexadecimal)\n", argv[0]);
    return 2;
  }
  uint64_t differ = 0;
  for (uint64_t b = first; b <= last; b++) {
    const float v = std::bit_cast<float>(static_cast<uint32_t>(b));
    if (doublePath::sameRecord(v, 7)) continue;
    if (differ++ < 8) {
      char mine[recordBufferLength];
      char reference[recordBufferLength];
      std::memset(mine, '0', sizeof mine);
      std::memset(reference, '0', sizeof reference);
      ftoa(v, mine, 7);
      doublePath::ftoa(v, reference, 7);
      std::printf("0x%08X: '%.24s', double path '%.24s'\n", static_cast<unsigned>(b), mine,
                  reference);
    }
  }
  const uint64_t compared = last - first + 1;
  std::printf("floats 0x%08llX..0x%08llX: %llu compared, %llu differ\n",
              static_cast<unsigned long long>(first), static_cast<unsigned long long>(last),
              static_cast<unsigned long long>(compared), static_cast<unsigned long long>(differ));
  return differ == 0 ? 0 : 1;
}
