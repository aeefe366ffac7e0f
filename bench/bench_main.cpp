// Benchmark: one cycle's stages timed one by one on the emulated Cortex-M4F, then the
// memory figures, printed as "name value" lines on UART1; ends QEMU through a reset
// request. Run under -icount shift=0: one instruction per nanosecond, so the 25 MHz
// SysTick advances once per 40 instructions and every figure is deterministic.
// Under bench/run's instruction-profile plugin the stages also run in named windows,
// whose executed instructions bench/run prices in core cycles.

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "cortex_m.h"
#include "figure_text.h"
#include "filter.h"
#include "filter_slot.h"
#include "fir.h"
#include "platform.h"
#include "protocol.h"
#include "qmf.h"
#include "record_text.h"
#include "rle.h"
#include "sample_field.h"
#include "uart.h"
#include "work_arrays.h"
#include "wt.h"

extern "C" uint32_t __bss_end[], __data_start[], __data_end[], __data_load[];

namespace {

constexpr const char* ecgFields[] = {
#include "ecg_fields.inc"
};
constexpr int ecgCount = sizeof ecgFields / sizeof ecgFields[0];

using figure_text::putChar;
using figure_text::putNumber;
using figure_text::putText;

/// One "name value" line; the name is its parts run together.
void print(std::initializer_list<const char*> nameParts, long value) {
  for (const char* part : nameParts) putText(part);
  putChar(' ');
  putNumber(value);
  putChar('\n');
}
void print(const char* name, long value) {
  print({name}, value);
}

// ---- profile windows -------------------------------------------------------------------
// A row of returns: calling entry k tells the profile plugin that every instruction from
// there on belongs to window k, until the next such call. Window 0 is everything outside a
// measurement. Without the plugin the calls are plain returns.
extern "C" void benchWindowMarks();
asm(R"(
  .section .text.benchWindowMarks,"ax",%progbits
  .syntax unified
  .thumb
  .balign 2
  .global benchWindowMarks
  .type benchWindowMarks, %function
  .thumb_func
benchWindowMarks:
  .rept 64
  bx lr
  .endr
  .size benchWindowMarks, . - benchWindowMarks
)");
constexpr int windowMarks = 64;
int windowsOpened = 0;

void enterWindow(int k) {
  const uintptr_t entry =
      reinterpret_cast<uintptr_t>(&benchWindowMarks) + 2U * static_cast<unsigned>(k);
  reinterpret_cast<void (*)()>(entry)();
}

/// Names the next window ("window.<name> <k>", printed outside every window) and
/// returns its number, for enterWindow; stops the bench when the row runs out.
int nextWindow(std::initializer_list<const char*> nameParts) {
  const int k = ++windowsOpened;
  if (k >= windowMarks) {
    print("window.overflow", 1);  // bench/run refuses the figures
    cortexm::requestReset();
  }
  putText("window.");
  for (const char* part : nameParts) putText(part);
  putChar(' ');
  putNumber(k);
  putChar('\n');
  return k;
}

// A sequence counted by hand from the core's cycle table, so bench/run can check its
// pricing of the executed mix against a known answer: 10n + 7 instructions and, with a
// pipeline refill of 2 cycles, 19n + 13 cycles for n passes.
extern "C" void benchKnownLoop(int passes, uint32_t* scratch);
asm(R"(
  .section .text.benchKnownLoop,"ax",%progbits
  .syntax unified
  .thumb
  .balign 4
  .global benchKnownLoop
  .type benchKnownLoop, %function
  .thumb_func
benchKnownLoop:
  push {r4, lr}          @ 1+N = 3
  movs r2, #0            @ 1
  mov ip, #32            @ 1
1:
  vldmia r1, {s0-s3}     @ 1+N = 5
  vmla.f32 s4, s0, s1    @ 3
  vadd.f32 s5, s2, s3    @ 1
  vmul.f32 s6, s0, s2    @ 1
  ldr r3, [r1]           @ 2
  ldr r4, [r1, #4]       @ 1: behind a load, its address not from that load
  str r3, [r1, ip]       @ 1: register offset, behind a load
  adds r2, r2, r4        @ 1
  subs r0, r0, #1        @ 1
  bne 1b                 @ 1+P = 3 taken, 1 not
  vstr s4, [r1, #48]     @ 2
  str r2, [r1, #52]      @ 1: immediate offset
  str r2, [r1, r0]       @ 2: register offset, behind a store
  pop {r4, pc}           @ 1+N+P = 5
  .size benchKnownLoop, . - benchKnownLoop
)");
constexpr int knownLoopPasses = 10;

void benchKnownSequence() {
  uint32_t scratch[16] = {};
  for (int i = 0; i < 8; i++) scratch[i] = 0x3F800000U + static_cast<uint32_t>(i);  // near 1.0F
  const int window = nextWindow({"check.known_loop"});
  enterWindow(window);
  benchKnownLoop(knownLoopPasses, scratch);
  enterWindow(0);
  print("check.known_loop.passes", knownLoopPasses);
}

// SysTick free-running over its 24 bits, no interrupt: a down-counter of core cycles.
void startCounter() {
  reg::write(cortexm::systCsr, 0);
  reg::write(cortexm::systRvr, cortexm::systRvrMax);
  reg::write(cortexm::systCvr, 0);
  reg::write(cortexm::systCsr, 0x5);  // core clock, enabled, no interrupt
}
// An inline load, not reg::read: a call at each end of a measurement would change how
// the compiler lays out the measured loops, and so the figures.
uint32_t counter() {
  return *reinterpret_cast<volatile uint32_t*>(cortexm::systCvr);
}
long cyclesSince(uint32_t start) {
  return static_cast<long>((start - counter()) & 0xFFFFFF);
}

// Fields near the float limits: once the library's slowest conversions, kept as a figure.
constexpr const char* hardFields[] = {"4.9e-324 ", "2.47e-324", "1e-45    ", "7.006e-46",
                                      "1.797e308", "2.225e-38", "123456789", "1.5e39   "};
constexpr int hardCount = sizeof hardFields / sizeof hardFields[0];

// Puts a request straight into the receive ring, as if the host had sent it early.
void feed(int n, const char* const* fields, int fieldCount, int first) {
  auto put = [](char c) {
    rxBuf.data[rxBuf.wrI] = static_cast<uint8_t>(c);
    rxBuf.wrI = (rxBuf.wrI + 1) & ringMask;
    rxBuf.pendingBytes = rxBuf.pendingBytes + 1;
  };
  for (int scale = 1000; scale != 0; scale /= 10) put(static_cast<char>('0' + n / scale % 10));
  for (int k = first; k < first + n; k++)
    for (int i = 0; i < sampleFieldLength; i++) put(fields[k % fieldCount][i]);
}

// Intake through the real UARTreceive, in requests that fit the ring.
void benchIntake(const char* name, const char* const* fields, int fieldCount, int total) {
  constexpr int perRequest = (ringSize - countFieldLength) / sampleFieldLength;  // 28
  long cycles = 0;
  for (int first = 0; first < total; first += perRequest) {
    const int n = total - first < perRequest ? total - first : perRequest;
    feed(n, fields, fieldCount, first);
    const uint32_t start = counter();
    const bool whole = UARTreceive();
    if (!whole) print("intake.lost", 1);  // bench/run refuses figures from a broken intake
    cycles += cyclesSince(start);
  }
  print({"intake.", name, ".fields"}, total);
  print({"intake.", name, ".ticks"}, cycles);
}

// ---- sample-field conversion, per field form ---------------------------------------
// One form at a time: the conversion alone, fieldRepeats calls in one measurement (the
// 40-instruction tick then resolves 0.01 instruction a call; the loop and call add a
// few), and the whole intake through UARTreceive over fieldRequests requests of 28
// copies, count fields included (two measurements: 0.02 instruction a field).
constexpr int fieldRepeats = 4000;
constexpr int fieldRequests = 120;
constexpr int fieldsPerRequest = (ringSize - countFieldLength) / sampleFieldLength;  // 28

struct FieldForm {
  const char* name;
  const char* field;
};
constexpr FieldForm fieldForms[] = {
    {"ordinary.short", "1.5      "},
    {"ordinary.ecg", "  -0.125 "},
    {"ordinary.longest", "-1234.567"},
    {"ordinary.nine_digits", "123456789"},
    {"ordinary.fraction8", ".12345678"},
    {"negative", "-12.375  "},
    {"exponent.short", "1.5e3    "},
    {"exponent.negative", "-2.5e-2  "},
    {"exponent.top", "9.9999e38"},
    {"exponent.bottom", "9999e-54 "},
    {"exponent.long", "1e0000005"},
    {"subnormal", "1.4e-45  "},
    {"subnormal.tie", "7.007e-46"},
    {"near_overflow", "3.4028e38"},
    {"overflow", "3.403e38 "},
    {"overflow.far", "1e9999999"},
    {"underflow.far", "1e-999   "},
    {"strtod_hard", "2.47e-324"},
    {"hex", "0x1p-149 "},
    {"hex.longest", "0x1.23456"},
    {"nan", "nan      "},
    {"inf", "-infinity"},
    {"blanks", "         "},
    {"junk", "abcdefghi"},
    {"nul", "\0\0\0\0\0\0\0\0\0"},
};

volatile float fieldSink;

void benchFieldForms() {
  for (const FieldForm& form : fieldForms) {
    uint32_t start = counter();
    for (int i = 0; i < fieldRepeats; i++) fieldSink = sampleFieldValue(form.field);
    print({"field.", form.name, ".conversion.ticks"}, cyclesSince(start));

    // The same requests twice, once read by UARTreceive and once dropped from the ring:
    // the difference is the intake alone, from two long measurements.
    const char* const fields[] = {form.field};
    auto requests = [&](bool read) {
      const uint32_t from = counter();
      for (int r = 0; r < fieldRequests; r++) {
        feed(fieldsPerRequest, fields, 1, 0);
        if (!read) {
          rxBuf.rdI = rxBuf.wrI;
          rxBuf.pendingBytes = 0;
        } else if (!UARTreceive()) {
          print("intake.lost", 1);
        }
      }
      return cyclesSince(from);
    };
    const long ticks = requests(true) - requests(false);
    print({"field.", form.name, ".intake.ticks"}, ticks);
  }
  print("field.conversion.calls", fieldRepeats);
  print("field.intake.fields", static_cast<long>(fieldRequests) * fieldsPerRequest);
}

// The conversion's rare exact step at its dearest (k = 54: five limb multiplications
// and the longest shift) and at the top of the window, against the two double midpoints
// beside the number (strtod's double of it, written here as a constant): the number must
// lie between them, else the step took a short cut and the figure is refused.
void benchExactStep() {
  struct Case {
    const char* name;
    uint32_t digits;
    int exponent;
    double nearest;  ///< strtod's double of digits x 10^exponent
  };
  constexpr Case cases[] = {{"bottom", 4294967295u, -54, 0x1.8851a0b3c098ap-148},
                            {"top", 4294967295u, 38, 0x1.2ced32a03d2dep+158}};
  for (const Case& c : cases) {
    const auto bits = __builtin_bit_cast(uint64_t, c.nearest);
    const uint64_t mantissa = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
    const int exp2 = static_cast<int>((bits >> 52) & 0x7FF) - 1075 - 1;
    volatile int above = 0;
    const uint32_t start = counter();
    for (int i = 0; i < fieldRepeats; i++) {
      above = compareDecimalExactly(c.digits, c.exponent, 2 * mantissa + 1, exp2);
    }
    print({"field.exact.", c.name, ".ticks"}, cyclesSince(start));
    const int below = compareDecimalExactly(c.digits, c.exponent, 2 * mantissa - 1, exp2);
    if (above != -1 || below != 1) print("field.exact.wrong", 1);
  }
}

// Full-scale noise of alternating sign that every threshold lets through: the most runs.
void loadManyRuns() {
  uint32_t state = 7;
  for (int i = 0; i < workArrayLength; i++) {
    state = state * 1664525u + 1013904223u;
    const float magnitude = 4000.0f + static_cast<float>(state >> 8) * (5999.0f / 16777216.0f);
    InputData[i] = (i % 2 == 0) ? magnitude : -magnitude;
  }
}

int benchChain(const char* signal) {
  auto stage = [&](const char* what, auto run) {
    const int window = nextWindow({signal, ".", what});
    const uint32_t start = counter();
    enterWindow(window);
    run();
    enterWindow(0);
    print({signal, ".", what, ".ticks"}, cyclesSince(start));
  };
  int values = 0;
  stage("fir1", [] { fir(1); });
  stage("fir2", [] { fir(2); });
  stage("wt", [] { wt(); });
  stage("rle", [&] { values = RLE(VystupWT, workArrayLength); });
  print({signal, ".values"}, values);
  return values;
}

// The work each multiply-add figure divides by: every tap of every output a later step
// keeps. The FIR stages keep all their outputs; the decomposition's four levels keep the
// even outputs of their two passes, half of each level's input apiece. The details, one
// per kept high-pass output, are what the rest of wt() (maximum, soft threshold) works on.
void printMultiplyAdds() {
  print("fir.taps", filter_numTaps);
  print("fir.outputs", workArrayLength);
  print("fir.macs.kept", static_cast<long>(filter_numTaps) * workArrayLength);
  long kept = 0;
  long details = 0;
  for (int level = 0, m = workArrayLength; level < wtLevels; ++level, m /= 2) {
    kept += 2L * (m / 2) * qmf_numTaps;
    details += m / 2;
  }
  print("wt.macs.kept", kept);
  print("wt.details", details);
}

volatile char recordSink;

// The reply's record text alone, for every value of the largest reply. Not inlined, so
// bench/run can tell the loop's own instructions from the text's.
[[gnu::noinline]] void benchRecordText(int values) {
  char text[recordBufferLength];
  const int window = nextWindow({"reply.ftoa"});
  enterWindow(window);
  for (int a = 0; a < values; a++) {
    std::memset(text, '0', sizeof text);
    ftoa(a < workArrayLength ? Prenos[a] : runListAt(a), text, 7);
  }
  enterWindow(0);
  recordSink = text[0];
  print("reply.ftoa.records", values);
}

// The send path of a reply that ends before the first pause (a pause is time, not work),
// with the node's own millisecond tick: the records' text, the ring, one transmit
// interrupt a byte and the sleeps between them, until the ring has drained.
void benchSendPath() {
  const int values = wire_format::pauseAfterRecord[0];
  SysTick_Config(CMU_ClockFreqGet(cmuClock_CORE) / 1000);
  const int window = nextWindow({"reply.send"});
  enterWindow(window);
  UARTsend(Prenos, values);
  while (txBuf.pendingBytes != 0) EMU_EnterEM1();
  enterWindow(0);
  print("reply.send.records", values + 2L);  // the count record goes out twice
  print("reply.send.bytes", (values + 2L) * recordLength);
}

// ---- memory after hostile fields -----------------------------------------------------
// Every odd field form a host may send, each as a one-sample request between two normal
// cycles (the ECG block): the C library's leftover blocks from the field meet the filter
// objects of the cycles before and after it. A filter slot that is not free stops the
// bench on NOMEM, and bench/run then says the image did not finish.
constexpr const char* oddFields[] = {
    "1e-23    ",     "1e-30    ", "1e-45    ", "-1e-45   ", "3.4e38   ", "-3.4e38  ", "3.402e38 ",
    "3.403e38 ",     "1e-40    ", "1e-46    ", "4.9e-324 ", "2.47e-324", "7.006e-46", "2.225e-38",
    "1.797e308",     "1e39     ", "-1e39    ", "1e999    ", "1e-999   ", "-0       ", "123456789",
    "-12345678",     "3e9      ", "-2.5e12  ", "0x1p-149 ", "0x1p3    ", "-0x.8p1  ", "0xA      ",
    "0x       ",     "nan      ", "-NaN     ", "inf      ", "-inf     ", "INFINITY ", "         ",
    "abcdefghi",     "---------", ".........", "12.5abcde", ".5e      ", "1e       ", "3.5.6.7.8",
    "\t\n\v\f\r2.5 "};
constexpr int oddCount = sizeof oddFields / sizeof oddFields[0];

// One request through the real UARTreceive, in ring-sized parts, then the stages.
void requestAndCycle(const char* const* fields, int fieldCount) {
  constexpr int perRequest = (ringSize - countFieldLength) / sampleFieldLength;
  for (int first = 0; first < fieldCount; first += perRequest) {
    feed(fieldCount - first < perRequest ? fieldCount - first : perRequest, fields, fieldCount,
         first);
    if (!UARTreceive()) print("intake.lost", 1);  // bench/run refuses the figures
  }
  fir(1);
  fir(2);
  wt();
  static_cast<void>(RLE(VystupWT, workArrayLength));
}

void benchHostileMemory() {
  requestAndCycle(ecgFields, ecgCount);
  for (const char* field : oddFields) {
    requestAndCycle(&field, 1);
    requestAndCycle(ecgFields, ecgCount);
  }
  print("hostile.fields", oddCount);
  print("hostile.heap.top.bytes", static_cast<long>(cortexm::heapPeak() - cortexm::heapStart()));
  // No allocator is linked (the link checks it): nothing can be in use beyond what _sbrk gave.
  print("hostile.heap.inuse.bytes", static_cast<long>(cortexm::heapPeak() - cortexm::heapStart()));
  print("hostile.heap.refused", static_cast<long>(cortexm::heapRefusals()));
  print("hostile.slot.free", filterSlot::taken() ? 0 : 1);
  print("ram.heap.region.bytes", static_cast<long>(cortexm::heapLimit() - cortexm::heapStart()));
  print("ram.static.region.bytes", static_cast<long>(cortexm::heapStart() - 0x20000000u));
}

}  // namespace

int main() {
  cortexm::paintStack();
  cmuSetup();
  uartSetup();
  startCounter();

  benchFieldForms();
  benchExactStep();
  benchIntake("hard", hardFields, hardCount, 1024);
  benchIntake("ecg", ecgFields, ecgCount, ecgCount);
  for (int k = 0; k < ecgCount; k++) InputData[k] = sampleFieldValue(ecgFields[k]);
  benchChain("ecg");
  loadManyRuns();
  const int values = benchChain("manyruns");

  printMultiplyAdds();
  benchKnownSequence();
  benchRecordText(values);

  benchSendPath();

  // The largest reply, for its stack: the host link goes nowhere, the pauses need a
  // running tick, and a short one keeps them quick.
  SysTick_Config(250);
  UARTsend(Prenos, values);
  while (txBuf.pendingBytes != 0) EMU_EnterEM1();

  benchHostileMemory();

  const auto ramStart = reinterpret_cast<uintptr_t>(__data_start);
  print("ram.static.bytes", static_cast<long>(reinterpret_cast<uintptr_t>(__bss_end) - ramStart));
  print("ram.heap.peak.bytes", static_cast<long>(cortexm::heapPeak() - cortexm::heapStart()));
  print("ram.stack.peak.bytes", static_cast<long>(cortexm::stackPeakBytes()));
  print("ram.free.min.bytes",
        static_cast<long>(0x20008000u - cortexm::heapPeak() - cortexm::stackPeakBytes()));
  print("rx.overflow", rxBuf.overflow ? 1 : 0);
  print("done", 1);
  cortexm::requestReset();
}
