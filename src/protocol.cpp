// The host exchange: fixed-width request fields in, fixed-width decimal records out.
#include "protocol.h"

#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "rle.h"
#include "sample_field.h"
#include "stages.h"
#include "timebase.h"
#include "uart.h"
#include "work_arrays.h"

namespace {

// Long replies rest after these value records. Compared one by one, as a search loop
// compiles to the same tests in another block order, which moves the interrupts' timing.
bool pausesAfterValue(int a) {
  constexpr const auto& p = wire_format::pauseAfterRecord;
  static_assert(p.size() == 4, "one comparison per record");
  return a == p[0] || a == p[1] || a == p[2] || a == p[3];
}

// Records ahead of the first value: the count, twice.
constexpr int countRecords = 2;

// Nothing lies beyond the run list's storage.
int sentValues(int countpos) {
  return countpos > runListCapacity ? runListCapacity : countpos;
}

}  // namespace

int requestSampleCount(const uint8_t* field) {
  // A terminator right after the field, so the conversion never reads into the next one.
  char text[countFieldLength + 1];
  std::memcpy(text, field, countFieldLength);
  text[countFieldLength] = '\0';
  return std::atoi(text);
}

float32_t requestSampleValue(const uint8_t* field) {
  // The conversion reads the field's bytes and not one more.
  return sampleFieldValue(reinterpret_cast<const char*>(field));
}

bool UARTreceive() {
  uint8_t field[sampleFieldLength];
  // A request is stored whole or not at all: its samples gather in Pomocna, which the
  // first FIR stage overwrites whole before anything reads it, and reach InputData only
  // once the last field is in.
  float32_t* const staged = Pomocna;
  RxQuietClock clock = uartQuietClockStart();
  if (uartWaitData(countFieldLength, clock, requestTimeoutMs) != RxWait::ready) return false;
  uartGetData(field, countFieldLength);
  clock.running = true;  // the request is under way even if no byte of it waits now
  const int kolik = requestSampleCount(field);

  for (int i = 0; i < kolik; i++) {
    if (uartWaitData(sampleFieldLength, clock, requestTimeoutMs) != RxWait::ready) return false;
    uartGetData(field, sampleFieldLength);
    // Surplus fields beyond InputData are read and dropped, so the stream stays aligned.
    if (i < maxRequestSamples) staged[i] = requestSampleValue(field);
  }
  const int stored = kolik < maxRequestSamples ? kolik : maxRequestSamples;
  if (stored > 0)
    std::memcpy(InputData, staged, sizeof(float32_t) * static_cast<std::size_t>(stored));
  return true;
}

void UARTresync() {
  uint32_t lastByteAt = msTicks;
  for (;;) {
    // Read before the discard: an error counted later belongs to a byte still to come.
    const uint32_t lineErrors = uartRxLineErrors();
    if (uartRxDiscard() != 0) {
      lastByteAt = msTicks;
    } else if (msTicks - lastByteAt >= resyncQuietMs) {
      // Nothing arrived for the whole gap, so no byte is both junk and kept.
      uartRxClearLoss(lineErrors);
      return;
    }
    // A wait on time, not on data: the host's next request must not be read here.
    boardWaitSpin(BoardWait::delay);
  }
}

int replyRecordCount(int countpos) {
  const int values = sentValues(countpos);
  return countRecords + (values > 0 ? values : 0);
}

namespace {
// The record writer's body, inlined into both callers: UARTsend keeps its one frame.
template <class Runs>
[[gnu::always_inline]] inline void recordInto(char* text, const Runs& runs, int values, int r) {
  std::memset(text, '0', recordBufferLength);
  if (r < countRecords) {
    ftoa(static_cast<float>(sentValues(values)), text, 7);
    return;
  }
  ftoa(runs.at(r - countRecords), text, 7);
}

// The node's run list where UARTsend was told it starts, continued in its overflow.
struct SentRuns {
  const float32_t* first;
  [[nodiscard]] float32_t at(int a) const {
    return a < workArrayLength ? first[a] : nodeWorkspace.approximations[a - workArrayLength];
  }
};
}  // namespace

void stage::replyRecord(char* text, const RunListView& runs, int values, int r) {
  recordInto(text, runs, values, r);
}

void writeReplyRecord(char* str, const float32_t* uartnaposl, int countpos, int r) {
  recordInto(str, SentRuns{uartnaposl}, countpos, r);
}

bool replyPausesAfter(int r) {
  return r >= countRecords && pausesAfterValue(r - countRecords);
}

void UARTsend(float32_t* uartnaposl, int countpos) {
  char str[recordBufferLength];
  const auto* record = reinterpret_cast<const uint8_t*>(str);
  const int records = replyRecordCount(countpos);

  EMU_EnterEM1();
  for (int r = 0; r < records; r++) {
    writeReplyRecord(str, uartnaposl, countpos, r);
    uartPutData(record, recordLength);
    EMU_EnterEM1();
    if (replyPausesAfter(r)) Delay(wire_format::replyPauseMs);
  }
}
