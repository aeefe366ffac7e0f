// Text out on UART1 for the emulated node's measuring and checking images (bench, kernel
// check): busy-waiting, no interrupts, and our own number formatting, since the C
// library's printf would link malloc, which no kit-layout image may.
#pragma once

#include <cstdint>

#include "cmsdk_uart.h"

namespace figure_text {

inline void putChar(char c) {
  const char text[2] = {c, '\0'};
  cmsdk::putText(text);
}

inline void putText(const char* text) {
  cmsdk::putText(text);
}

inline void putNumber(long value) {
  char digits[24];
  int n = 0;
  unsigned long magnitude =
      value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) putChar('-');
  while (n > 0) putChar(digits[--n]);
}

inline void putHex(uint32_t value) {
  putText("0x");
  for (int shift = 28; shift >= 0; shift -= 4) putChar("0123456789abcdef"[(value >> shift) & 0xF]);
}

/// One "name value" line, the form the scripts reading these images parse.
inline void putFigure(const char* name, long value) {
  putText(name);
  putChar(' ');
  putNumber(value);
  putChar('\n');
}

}  // namespace figure_text
