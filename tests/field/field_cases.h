// Sample fields for checking the intake conversion against strtod, shared by the host
// tests and the emulated node's check image: a table of hard cases and a generator of
// pseudo-random fields of every form. No library calls, so the ARM image can use it.
#pragma once

#include <cstdint>

namespace fieldcases {

constexpr int fieldLength = 9;

/// Exactly nine bytes each (shorter literals are padded with NULs, which end the text).
constexpr char hardFields[][fieldLength + 1] = {
    // Every sample-field form of the hostile table.
    "         ", "abcdefghi", "---------", ".........", "-.-.-.-.-", "+-1      ", "12.5abcde",
    ".5e      ", "1e       ", "0x       ", "3.5.6.7.8", "-2-2-2-2-", "1.5\00099999",
    "\t\n\v\f\r2.5 ", "\0\0\0\0\0\0\0\0\0", "\0014.0     ", "\xff\xff\xff\xff\xff\xff\xff\xff\xff",
    "\x80\x31\x32\x33\x34\x35\x36\xc3\xa9", "nan      ", "inf      ", "-inf     ", "INFINITY ",
    "-NaN     ", "1e39     ", "-1e39    ", "1e999    ", "3.403e38 ", "3.402e38 ", "1e-40    ",
    "-1e-45   ", "1e-46    ", "1e-999   ", "-0       ", "0x1p3    ", "-0x.8p1  ", "0xA      ",
    "0x1p-149 ", "123456789", "-12345678", "3e9      ", "-2.5e12  ", "0.25     ", "-1.5e-1  ",
    "    3.125", "1e30     ", "-0.125   ", "7.75     ", "      0.5",
    // Float ties of plain decimals: to even, both ways.
    "16777217 ", "16777219 ", "-16777217", "33554434 ", "33554438 ", "8388608.5", "8388609.5",
    "8388608.4", "8388608.6", "999999999", "000000001", ".00000001", "-.0000001",
    // Subnormals, the 2^-150 tie and the smallest normal.
    "1.4e-45  ", "7.006e-46", "7.007e-46", "70065e-50", "70064e-50", "2.1e-45  ", "2.102e-45",
    "2.8e-45  ", "11755e-42", "11754e-42", "1.17e-38 ", "-1e-400  ", "0x1p-150 ", "0x3p-151 ",
    "0x3p-150 ", "0x5p-150 ", "0x1p-151 ", "0x1p-126 ", "0x1p-127 ", "0x.8p-149",
    // The overflow threshold, both sides.
    "3.4028e38", "3.4029e38", "340282e33", "340283e33", "-340283e3", "1e38     ", "0x1p127  ",
    "0x1p128  ", "-0x1p128 ", "0xffffffp", "0x1fp123 ", "0x1p99999", "0x1p-9999", "0x0p99999",
    // Where strtod needs its big numbers.
    "4.9e-324 ", "2.47e-324", "1.797e308", "2.225e-38", "1.5e39   ", "1e-000045", "1e0000005",
    // Hexadecimal rounding.
    "0x1000001", "0x1000003", "0xffffff1", "0x.000001", "0x1.8p1  ", "0X1P-1   ", "0x1p     ",
    "0x1p+    ", "0x.p1    ", "-0x      ", "0xg      ", "0x1.p1   ", "0x.8     ",
    // Grammar corners.
    "1e+      ", "1e-      ", "1E5      ", "0e999    ", "-0e-999  ", "00000000.", ".        ",
    "-.       ", "+.5      ", " +.5e+1  ", "infinity ", "-infinity", "InFiNiTy ", "iNf      ",
    "in       ", "nan(123) ", "-nan(1)  ", "nan(     ", "na       ", "+nan     ", "e5       ",
    "  -  1   ", "1.5e+38  ", "1.e1     ", "5.e-1    ", "1234567e9", "123456e-9", "9999999e9",
    "1e5e5    ", "1.5.5    ", "--1      ", "+-0      ", "\v-7      ", "1\x80      "};
constexpr int hardFieldCount = sizeof hardFields / sizeof hardFields[0];

/// strtod's double rounded to float as the node always stored it: IEEE rounding, with
/// infinity written out from the midpoint between FLT_MAX and 2^128 on (a C++ cast of a
/// double beyond the float range is undefined).
inline float toFloat(double d) {
  constexpr double overflowThreshold = 0x1.ffffffp127;
  if (d >= overflowThreshold) return __builtin_huge_valf();
  if (d <= -overflowThreshold) return -__builtin_huge_valf();
  return static_cast<float>(d);
}

/// NaN-ness for NaN results (a reply never shows a NaN's sign or payload, and C
/// libraries differ on them), the bits for everything else.
inline bool sameResult(float a, float b) {
  if (a != a || b != b) return a != a && b != b;
  return __builtin_bit_cast(uint32_t, a) == __builtin_bit_cast(uint32_t, b);
}

/// xorshift32: the same sequence on every machine.
inline uint32_t next(uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}
inline uint32_t below(uint32_t& state, uint32_t n) {
  return next(state) % n;
}

namespace detail {

struct Writer {
  char* out;
  int used = 0;
  void put(char c) {
    if (used < fieldLength) out[used++] = c;
  }
  void putNumber(int64_t v) {
    if (v < 0) {
      put('-');
      v = -v;
    }
    char digits[20];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0) put(digits[--n]);
  }
  void digits(uint32_t& state, int count) {
    for (int i = 0; i < count; i++) put(static_cast<char>('0' + below(state, 10)));
  }
  void sign(uint32_t& state) {
    const uint32_t s = below(state, 4);
    if (s == 0) put('-');
    if (s == 1) put('+');
  }
};

// Decimal exponents across the window that needs work, and some far outside it.
inline int64_t decimalExponent(uint32_t& state) {
  if (below(state, 8) == 0) return static_cast<int64_t>(below(state, 20000)) - 10000;
  return static_cast<int64_t>(below(state, 110)) - 62;
}

inline void plain(uint32_t& state, Writer& w) {
  w.sign(state);
  const int length = 1 + static_cast<int>(below(state, 9));
  const int point = static_cast<int>(below(state, static_cast<uint32_t>(length + 1)));
  for (int i = 0; i < length; i++) {
    if (i == point && point != length) {
      w.put('.');
    } else {
      w.digits(state, 1);
    }
  }
}

inline void exponentForm(uint32_t& state, Writer& w) {
  w.sign(state);
  const int mantissa = 1 + static_cast<int>(below(state, 6));
  const int point = static_cast<int>(below(state, static_cast<uint32_t>(mantissa + 2)));
  for (int i = 0; i < mantissa; i++) {
    if (i == point) w.put('.');
    w.digits(state, 1);
  }
  w.put(below(state, 2) == 0 ? 'e' : 'E');
  const int64_t e = decimalExponent(state);
  if (e >= 0 && below(state, 4) == 0) w.put('+');
  w.putNumber(e);
}

inline void hex(uint32_t& state, Writer& w) {
  w.sign(state);
  w.put('0');
  w.put(below(state, 2) == 0 ? 'x' : 'X');
  constexpr const char* hexDigits = "0123456789abcdefABCDEF";
  const int count = static_cast<int>(below(state, 8));
  const int point = static_cast<int>(below(state, static_cast<uint32_t>(count + 3)));
  for (int i = 0; i < count; i++) {
    if (i == point) w.put('.');
    w.put(hexDigits[below(state, 22)]);
  }
  if (below(state, 3) != 0) {
    w.put(below(state, 2) == 0 ? 'p' : 'P');
    w.putNumber(below(state, 8) == 0 ? static_cast<int64_t>(below(state, 20000)) - 10000
                                     : static_cast<int64_t>(below(state, 320)) - 180);
  }
}

inline void word(uint32_t& state, Writer& w) {
  constexpr const char* words[] = {"inf",      "infinity", "nan", "nan(",    "nan(12)",
                                   "nan(x_1)", "in",       "na",  "infinit", "nan()"};
  w.sign(state);
  for (const char* p = words[below(state, 10)]; *p != '\0'; ++p) {
    const char c = *p;
    const bool letter = c >= 'a' && c <= 'z';
    w.put(letter && below(state, 2) == 0 ? static_cast<char>(c - 'a' + 'A') : c);
  }
}

// Bytes the grammar cares about, mixed at random.
inline void grammarSoup(uint32_t& state, Writer& w) {
  constexpr char alphabet[] = "0123456789.eE+-xXpPaAfFiInN \t\r\v\0()";
  for (int i = 0; i < fieldLength; i++) w.put(alphabet[below(state, sizeof alphabet - 1)]);
}

}  // namespace detail

/// Fills out[0..8] with a pseudo-random field of a random form: plain decimal,
/// exponent form, hexadecimal, inf/nan spelling, blanks, any bytes or grammar soup,
/// with leading whitespace, trailing blanks, junk or NULs after the number.
inline void randomField(uint32_t& state, char* out) {
  detail::Writer w{out};
  const int lead = below(state, 4) == 0 ? static_cast<int>(below(state, 4)) : 0;
  constexpr char spaces[] = " \t\n\v\f\r";
  for (int i = 0; i < lead; i++) w.put(spaces[below(state, 6)]);
  switch (below(state, 16)) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
      detail::plain(state, w);
      break;
    case 5:
    case 6:
    case 7:
    case 8:
      detail::exponentForm(state, w);
      break;
    case 9:
    case 10:
      detail::hex(state, w);
      break;
    case 11:
      detail::word(state, w);
      break;
    case 12:
      break;  // blanks only
    case 13:
      for (int i = 0; i < fieldLength; i++) w.put(static_cast<char>(next(state)));
      break;
    default:
      detail::grammarSoup(state, w);
      break;
  }
  // What follows the number: blanks mostly, sometimes junk or NULs.
  const uint32_t tail = below(state, 8);
  while (w.used < fieldLength) {
    if (tail == 0) {
      w.put('\0');
    } else if (tail == 1) {
      w.put(static_cast<char>(next(state)));
    } else {
      w.put(' ');
    }
  }
}

}  // namespace fieldcases
