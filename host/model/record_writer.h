// A reply record written on the host: the bytes the node's record text (ftoa with seven
// fraction digits) gives, for the values most records hold in a few integer steps
// instead of its digit search, and through ftoa itself for every other value.
#pragma once

#include <span>

#include "wire_format.h"

namespace model {

/// The wire_format::recordLength bytes of the node's record of `value` into `record`
/// (exactly that many bytes are written).
void writeRecord(float value, char* record);

/// writeRecord of every value, the records back to back from `text`
/// (values.size() * wire_format::recordLength bytes written).
void writeRecords(std::span<const float> values, char* text);

/// The value a reply reader takes from that record, as strtod reads it: one exact
/// division for the short form, the record parsed otherwise. False when the record is
/// not a number a reader accepts.
bool recordValue(float value, double& read);

/// recordValue of each value into `read` (at least as long), eight at a time where the
/// CPU has AVX2. False when `read` is too short (nothing read) or any record is not a
/// number a reader accepts (that value's read then not to be used).
bool recordValues(std::span<const float> values, std::span<double> read);

}  // namespace model
