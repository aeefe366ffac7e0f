// The host exchange: fixed-width request fields in, fixed-width decimal records out.
#include "protocol.h"

#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "rle.h"
#include "sample_field.h"
#include "timebase.h"
#include "uart.h"
#include "work_arrays.h"

namespace {

// Long replies rest after these records. Compared one by one, as a search loop
// compiles to the same tests in another block order, which moves the interrupts' timing.
bool pausesAfter(int a) {
  constexpr const auto& p = wire_format::pauseAfterRecord;
  static_assert(p.size() == 4, "one comparison per record");
  return a == p[0] || a == p[1] || a == p[2] || a == p[3];
}

}  // namespace

bool UARTreceive() {
  // One field at a time, with a terminator right after its last character so the
  // conversion never reads into the next field.
  char buffer[sampleFieldLength + 1];
  auto* bytes = reinterpret_cast<uint8_t*>(buffer);

  std::memset(buffer, '0', sampleFieldLength);
  if (!uartWaitData(countFieldLength)) return false;
  uartGetData(bytes, countFieldLength);
  buffer[countFieldLength] = '\0';
  const int kolik = std::atoi(buffer);

  for (int i = 0; i < kolik; i++) {
    if (!uartWaitData(sampleFieldLength)) return false;
    uartGetData(bytes, sampleFieldLength);
    buffer[sampleFieldLength] = '\0';
    // Surplus fields beyond InputData are read and dropped, so the stream stays aligned.
    if (i < maxRequestSamples) InputData[i] = sampleFieldValue(buffer);
    std::memset(buffer, '0', sampleFieldLength);
  }
  return true;
}

void UARTresync() {
  uint32_t lastByteAt = msTicks;
  for (;;) {
    if (uartRxDiscard() != 0) {
      lastByteAt = msTicks;
    } else if (msTicks - lastByteAt >= resyncQuietMs) {
      break;
    }
    // A wait on time, not on data: the host's next request must not be read here.
    boardWaitSpin(BoardWait::delay);
  }
  // Nothing arrived for the whole gap, so no byte is both junk and kept.
  uartRxClearOverflow();
}

void UARTsend(float32_t* uartnaposl, int countpos) {
  char str[recordBufferLength];
  auto* record = reinterpret_cast<const uint8_t*>(str);
  // Nothing lies beyond the run list's storage.
  if (countpos > runListCapacity) countpos = runListCapacity;

  EMU_EnterEM1();
  std::memset(str, '0', sizeof str);
  ftoa(static_cast<float>(countpos), str, 7);
  const uint32_t delka = recordLength;
  uartPutData(record, delka);
  EMU_EnterEM1();
  uartPutData(record, delka);
  EMU_EnterEM1();

  for (int a = 0; a < countpos; a++) {
    std::memset(str, '0', sizeof str);
    ftoa(a < workArrayLength ? uartnaposl[a] : runListAt(a), str, 7);
    uartPutData(record, recordLength);
    EMU_EnterEM1();
    if (pausesAfter(a)) Delay(wire_format::replyPauseMs);
  }
}
