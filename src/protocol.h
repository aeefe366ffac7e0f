// The host exchange: request intake into InputData and the reply records (their text
// is record_text.h).
#pragma once

#include "dsp.h"
#include "record_text.h"
#include "wire_format.h"

using wire_format::countFieldLength;
using wire_format::maxRequestSamples;
using wire_format::resyncQuietMs;
using wire_format::sampleFieldLength;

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
