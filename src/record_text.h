// The record text: the fixed-point (or, from 2^31, exponent) decimal form of a value
// that fills one reply record. Apart from the protocol so the reply readers and the
// fuzzer can link it alone.
#pragma once

#include "wire_format.h"

using wire_format::recordLength;
/// Record buffer: the 16 bytes sent, plus room for the longest text ftoa can write.
constexpr int recordBufferLength = 24;

/// Writes the record text of n with afterpoint fraction digits (0 to 10; beyond, the
/// nearer end) into res (pre-filled with '0', at least recordBufferLength characters);
/// writes no terminator.
void ftoa(float n, char* res, int afterpoint);
/// Writes the digits of x >= 0, left-filled with '0' to d digits, then one '0'; returns the digit
/// count.
int intToStr(int x, char str[], int d);
void reverse(char* str, int len);
