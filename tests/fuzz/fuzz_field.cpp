// Any nine bytes through the intake's field conversion against (float)strtod of the
// same text: the same float bits, or NaN for NaN; and the host model's exact double path
// against the intake's conversion: the same bits, NaN included. Several fields at once
// also go through the host's conversion of a request's fields in lanes.
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "field_cases.h"
#include "field_value.h"
#include "protocol.h"
#include "sample_field.h"

namespace {

// One field: the intake's conversion against strtod, the host's against the intake's.
float checkedField(const uint8_t* data) {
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
  return got;
}

constexpr std::size_t maxFields = 40;  // groups of eight and of four, and a tail

}  // namespace

// One field, or up to maxFields back to back: then also a request's conversion of all of
// them at once (the lanes, each field its own shape), field by field the node's value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0 || size % sampleFieldLength != 0 || size > maxFields * sampleFieldLength) return -1;
  const std::size_t count = size / sampleFieldLength;
  float values[maxFields];
  model::fieldValues(data, static_cast<int>(count), values);
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t* field = data + i * sampleFieldLength;
    const float node = checkedField(field);
    if (std::bit_cast<uint32_t>(values[i]) != std::bit_cast<uint32_t>(node)) {
      std::fprintf(stderr,
                   "field %zu of %zu \"%.9s\": the host's lanes give %a (0x%08X), the node's %a "
                   "(0x%08X)\n",
                   i, count, reinterpret_cast<const char*>(field), static_cast<double>(values[i]),
                   std::bit_cast<uint32_t>(values[i]), static_cast<double>(node),
                   std::bit_cast<uint32_t>(node));
      std::abort();
    }
  }
  return 0;
}
