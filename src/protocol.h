// The host exchange: request intake into InputData, reply records, and the
// fixed-point text that forms each record.
#pragma once

#include "dsp.h"

constexpr int countFieldLength = 4;
constexpr int sampleFieldLength = 9;
constexpr int recordLength = 16;
/// Record buffer: the 16 bytes sent, plus room for the longest text ftoa can write.
constexpr int recordBufferLength = 24;
/// A request announces at most this many samples to store; surplus fields are read and dropped.
constexpr int maxRequestSamples = 1024;

/// After lost input the line must stay this quiet before a new request is read: long
/// against a host's scheduling hiccups mid-request, short beside the 5.5 s cycle.
constexpr uint32_t resyncQuietMs = 500;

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
