// The host exchange: request intake into InputData, reply records, and the
// fixed-point text that forms each record.
#pragma once

#include "dsp.h"
#include "wire_format.h"

using wire_format::countFieldLength;
using wire_format::maxRequestSamples;
using wire_format::recordLength;
using wire_format::resyncQuietMs;
using wire_format::sampleFieldLength;
/// Record buffer: the 16 bytes sent, plus room for the longest text ftoa can write.
constexpr int recordBufferLength = 24;

/// Reads one request from the receive ring into InputData[0..N-1]; blocks until it is
/// whole and returns true. Returns false as soon as the receive ring has overflowed:
/// the request's framing is lost (the fields stored so far are the request's own).
[[nodiscard]] bool UARTreceive();
/// Discards what the receive ring holds and whatever keeps arriving until the line has
/// been quiet for resyncQuietMs, then ends the overflow: the next byte starts a request.
void UARTresync();
/// Sends the count record twice, then one record per value. Values past the first
/// work array continue in the run list's overflow storage (see rle.h).
void UARTsend(float32_t* uartnaposl, int countpos);
/// Writes the record text of n with afterpoint fraction digits into res (pre-filled
/// with '0', at least recordBufferLength characters); writes no terminator.
void ftoa(float n, char* res, int afterpoint);
/// Writes the digits of x >= 0, left-filled with '0' to d digits, then one '0'; returns the digit
/// count.
int intToStr(int x, char str[], int d);
void reverse(char* str, int len);
