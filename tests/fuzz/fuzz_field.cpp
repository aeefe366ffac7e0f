// Any nine bytes through the intake's field conversion against (float)strtod of the
// same text: the same float bits, or NaN for NaN; and the host model's exact double path
// against the intake's conversion: the same bits, NaN included.
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "field_cases.h"
#include "field_value.h"
#include "protocol.h"
#include "sample_field.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size != sampleFieldLength) return -1;
  char field[sampleFieldLength + 1] = {};
  std::memcpy(field, data, sampleFieldLength);

  const float want = fieldcases::toFloat(std::strtod(field, nullptr));
  const float got = sampleFieldValue(field);
  if (!fieldcases::sameResult(got, want)) {
    std::fprintf(stderr, "field \"%.9s\": %a (0x%08X), strtod gives %a (0x%08X)\n", field,
                 static_cast<double>(got), std::bit_cast<uint32_t>(got), static_cast<double>(want),
                 std::bit_cast<uint32_t>(want));
    std::abort();
  }
  const float host = model::fieldValue(data);
  if (std::bit_cast<uint32_t>(host) != std::bit_cast<uint32_t>(got)) {
    std::fprintf(stderr,
                 "field \"%.9s\": the host's path gives %a (0x%08X), the node's %a (0x%08X)\n",
                 field, static_cast<double>(host), std::bit_cast<uint32_t>(host),
                 static_cast<double>(got), std::bit_cast<uint32_t>(got));
    std::abort();
  }
  return 0;
}
