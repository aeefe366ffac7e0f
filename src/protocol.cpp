// The host exchange: fixed-width request fields in, fixed-width decimal records out.
#include "protocol.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform.h"
#include "rle.h"
#include "sample_field.h"
#include "saturate.h"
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

/// 10^k in double; exact for every k this system uses, and keeps libm's pow out of the image.
double powerOfTen(int k) {
  double p = 1.0;
  for (int i = 0; i < k; i++) p *= 10.0;
  for (int i = 0; i > k; i--) p /= 10.0;
  return p;
}

// Longest fraction for which sign, ten integer digits, '.', the fraction and
// intToStr's trailing '0' still fit the record buffer.
constexpr int maxAfterpoint = recordBufferLength - 13;

/// Writes the 16-character record of a value whose integer part does not fit an int:
/// a correctly rounded decimal mantissa with a two-digit exponent ("2.1474836480e+09"),
/// computed from the float's bits so every build writes the same bytes.
void writeLargeValue(float n, char* res) {
  const uint32_t bits = std::bit_cast<uint32_t>(n);
  const bool negative = (bits >> 31) != 0;
  char* out = res;
  if (negative) *out++ = '-';
  const uint32_t biasedExp = (bits >> 23) & 0xFF;
  if (biasedExp == 0xFF) {  // infinity; strtod stops after "inf"
    for (const char c : {'i', 'n', 'f'}) *out++ = c;
    while (out < res + recordLength) *out++ = '0';
    return;
  }

  // |n| = mantissa * 2^shift with shift >= 8 here; build it in 32-bit limbs (value < 2^128).
  constexpr int limbCount = 5;
  uint32_t limbs[limbCount] = {};
  const uint32_t mantissa = (bits & 0x7FFFFF) | 0x800000;
  const int shift = static_cast<int>(biasedExp) - 127 - 23;
  const uint64_t wide = static_cast<uint64_t>(mantissa) << (shift % 32);
  limbs[shift / 32] = static_cast<uint32_t>(wide);
  limbs[shift / 32 + 1] = static_cast<uint32_t>(wide >> 32);

  // Decimal digits, least significant first, by repeated division by 10.
  char digits[40];
  int digitCount = 0;
  for (;;) {
    bool zero = true;
    uint64_t rem = 0;
    for (int i = limbCount - 1; i >= 0; i--) {
      const uint64_t cur = (rem << 32) | limbs[i];
      limbs[i] = static_cast<uint32_t>(cur / 10);
      rem = cur % 10;
      if (limbs[i] != 0) zero = false;
    }
    digits[digitCount++] = static_cast<char>(rem);
    if (zero) break;
  }
  for (int j = 0; j < digitCount / 2; j++) std::swap(digits[j], digits[digitCount - 1 - j]);

  // Significant digits that fill 16 characters with "d." and "e+XX".
  const int kept = recordLength - (negative ? 1 : 0) - 2 - 4 + 1;
  int exponent = digitCount - 1;
  char mant[recordLength];
  for (int j = 0; j < kept; j++) mant[j] = j < digitCount ? digits[j] : char{0};
  if (digitCount > kept) {  // round to nearest, ties to even
    const char first = digits[kept];
    bool restNonZero = false;
    for (int j = kept + 1; j < digitCount; j++) restNonZero = restNonZero || digits[j] != 0;
    const bool up = first > 5 || (first == 5 && (restNonZero || (mant[kept - 1] & 1) != 0));
    if (up) {
      int j = kept - 1;
      while (j >= 0 && mant[j] == 9) mant[j--] = 0;
      if (j >= 0) {
        mant[j] = static_cast<char>(mant[j] + 1);
      } else {
        mant[0] = 1;
        exponent++;
      }
    }
  }

  *out++ = static_cast<char>('0' + mant[0]);
  *out++ = '.';
  for (int j = 1; j < kept; j++) *out++ = static_cast<char>('0' + mant[j]);
  *out++ = 'e';
  *out++ = '+';
  *out++ = static_cast<char>('0' + exponent / 10);
  *out++ = static_cast<char>('0' + exponent % 10);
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

void ftoa(float n, char* res, int afterpoint) {
  if (n >= 2147483648.0F || n <= -2147483648.0F) {  // false for NaN
    writeLargeValue(n, res);
    return;
  }
  if (afterpoint > maxAfterpoint) afterpoint = maxAfterpoint;

  int ipart = saturatingToInt32(n);
  if (n < 0) {  // -0.0 and NaN get no sign
    *res++ = '-';
    ipart = -ipart;
    n = -n;
  }
  if (ipart == 0) *res++ = '0';
  float fpart = n - static_cast<float>(ipart);
  const int i = intToStr(ipart, res, 0);
  if (afterpoint != 0) {
    res[i] = '.';
    fpart = static_cast<float>(static_cast<double>(fpart) * powerOfTen(afterpoint));
    intToStr(saturatingToInt32(fpart), res + i + 1, afterpoint);
  }
}

int intToStr(int x, char str[], int d) {
  int i = 0;
  while (x != 0) {
    str[i++] = static_cast<char>('0' + x % 10);
    x = x / 10;
  }
  while (i < d) str[i++] = '0';
  reverse(str, i);
  str[i] = '0';
  return i;
}

void reverse(char* str, int len) {
  for (int j = 0; j < len - 1 - j; j++) {
    const char t = str[j];
    str[j] = str[len - 1 - j];
    str[len - 1 - j] = t;
  }
}
