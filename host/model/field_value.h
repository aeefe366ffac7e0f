// The value the node stores from a request sample field, faster on the host: ordinary
// decimal fields take an exact double path, every other field the firmware's own
// conversion (sampleFieldValue).
#pragma once

#include <cstdint>

namespace model {

/// sampleFieldValue of the field's sampleFieldLength bytes, bit for bit.
float fieldValue(const uint8_t* field);

/// fieldValue of `count` fields back to back into values[0..count-1]: one call for a
/// request's samples, so the fields' conversions overlap.
void fieldValues(const uint8_t* fields, int count, float* values);

/// The exact double path alone: true, with the value in `value`, when the field is a
/// decimal number whose value it computes exactly (see field_value.cpp); false, with
/// `value` untouched, for every field left to sampleFieldValue.
bool exactDecimalValue(const uint8_t* field, float& value);

}  // namespace model
