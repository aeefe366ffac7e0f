// The host exchange: request intake into InputData and the reply records (their text
// is record_text.h).
#pragma once

#include <cstdint>

#include "dsp.h"
#include "record_text.h"
#include "wire_format.h"

using wire_format::countFieldLength;
using wire_format::maxRequestSamples;
using wire_format::requestTimeoutMs;
using wire_format::resyncQuietMs;
using wire_format::sampleFieldLength;

/// Reads one request from the receive ring into InputData[0..N-1]; blocks until it is
/// whole and returns true. Returns false, storing nothing, when the request is lost:
/// the receive ring overflowed, a byte came with a line error, or once its first byte
/// has come the line stays quiet for requestTimeoutMs.
[[nodiscard]] bool UARTreceive();
/// Discards what the receive ring holds and whatever keeps arriving until the line has
/// been quiet for resyncQuietMs, then ends the loss (overflow, line errors): the next
/// byte starts a request.
void UARTresync();
/// Sends the reply records (writeReplyRecord) with the pauses after those of
/// wire_format::pauseAfterRecord.
void UARTsend(float32_t* uartnaposl, int countpos);

// The request fields and the reply records on their own: the host's model converts and
// writes them with these very functions, without a line in between.

/// The samples a request announces: its countFieldLength bytes read by atoi (so a
/// negative count or no number announces none).
int requestSampleCount(const uint8_t* field);
/// The value stored from one request sample field of sampleFieldLength bytes.
float32_t requestSampleValue(const uint8_t* field);
/// Records of the reply to a run list of countpos values: the count record twice, then
/// one per value; values beyond the run list's storage are not sent.
int replyRecordCount(int countpos);
/// Writes the text of record r (< replyRecordCount(countpos)) into str, which holds
/// recordBufferLength characters; its first recordLength are the record. Values past
/// the first work array continue in the run list's overflow storage (see rle.h).
void writeReplyRecord(char* str, const float32_t* uartnaposl, int countpos, int r);
/// True when the node rests replyPauseMs after sending record r.
bool replyPausesAfter(int r);
