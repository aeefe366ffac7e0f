// The value of one request sample field: what strtod (C locale) reads from the field's
// text, rounded to single precision, bit for bit; in a bounded number of steps, with no
// heap, no library conversion and no double arithmetic (see sample_field.cpp for why
// each step is exact).
#pragma once

#include <cstdint>

/// The field's sampleFieldLength bytes, or fewer up to a NUL: leading isspace, an
/// optional sign, then a decimal number with optional exponent, a "0x" hexadecimal
/// number with optional binary exponent, "inf"/"infinity" or "nan" (any case); trailing
/// bytes are ignored. No number gives +0. Every NaN is the default quiet NaN with the
/// field's sign.
float sampleFieldValue(const char* field);

/// digits x 10^exponent rounded as strtod rounds it to double and a float cast then
/// rounds that double (the two roundings can differ from one); negative sets the sign.
float decimalToFloat(uint32_t digits, int exponent, bool negative);

/// Sign of digits x 10^exponent - boundary x 2^exp2, exactly, for exponent in [-54, 38]:
/// the rare step of decimalToFloat (a few hundred instructions), open for its test and
/// the bench.
int compareDecimalExactly(uint32_t digits, int exponent, uint64_t boundary, int exp2);
