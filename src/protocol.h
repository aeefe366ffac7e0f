// The host exchange: request intake into InputData and the reply records (their text
// is record_text.h).
#pragma once

#include "dsp.h"
#include "record_text.h"

constexpr int countFieldLength = 4;
constexpr int sampleFieldLength = 9;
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
