// Arbitrary byte streams into the request intake: every field lands where the layout
// says, nothing outside InputData changes, and the ring stays consistent.
#include <bit>
#include <cstdio>
#include <cstdlib>

#include "node_harness.h"
#include "protocol.h"
#include "request_model.h"
#include "sim_board.h"
#include "uart.h"
#include "work_arrays.h"

namespace {

constexpr std::size_t maxInput = 20000;

[[noreturn]] void intakeForever() {
  uartSetup();
  for (;;) {
    if (!UARTreceive()) UARTresync();
  }
}

bool sameFloat(float a, float b) {
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

bool allZero(const float32_t* a) {
  for (int i = 0; i < workArrayLength; i++) {
    if (std::bit_cast<uint32_t>(a[i]) != 0) return false;
  }
  return true;
}

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "intake fault: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > maxInput) return -1;
  harness::powerOn();
  sim::hostSendWhenRead({data, size});
  if (sim::run(intakeForever) != sim::RunEnded::Why::inputExhausted) {
    fault("the intake did not end waiting for input");
  }

  const RequestModel expected(data, size);
  for (std::size_t i = 0; i < expected.inputData.size(); i++) {
    if (!sameFloat(InputData[i], expected.inputData[i])) {
      std::fprintf(stderr, "InputData[%zu] = %a, expected %a\n", i,
                   static_cast<double>(InputData[i]), static_cast<double>(expected.inputData[i]));
      fault("sample stored wrongly");
    }
  }
  // Pomocna is left out: the intake gathers a request's fields there (the first FIR stage
  // overwrites it whole before anything reads it), so a cut request never reaches InputData.
  if (!allZero(Prenos) || !allZero(After) || !allZero(VystupWT)) {
    fault("a work array other than InputData changed");
  }
  if (rxBuf.overflow) fault("a reader that keeps up overflowed the ring");
  if (rxBuf.pendingBytes != size - expected.consumed) fault("unread bytes lost or invented");
  if (txBuf.pendingBytes != 0 || !sim::takeTransmitted().empty()) fault("the intake transmitted");
  return 0;
}
