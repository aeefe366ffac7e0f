// Test-only image for the emulated node: newlib's strtod, rounded to float as the node
// always stored it, against the intake's field conversion, on the hard-case table and
// on pseudo-random fields of every form. Prints on UART1 the fields checked, each
// mismatch (at most a few) and their count, then "done 1", and ends QEMU.
// The one known difference between newlib and glibc is counted apart (see below).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmsdk_uart.h"
#include "cortex_m.h"
#include "field_cases.h"
#include "platform.h"
#include "sample_field.h"

namespace {

constexpr long randomFields = 300000;
constexpr long mismatchesShown = 10;

void print(const char* line) {
  cmsdk::putText(line);
}

void printFigure(const char* name, long value) {
  char line[64];
  snprintf(line, sizeof line, "%s %ld\n", name, value);
  print(line);
}

long mismatches = 0;
long signedBareHex = 0;

// newlib reads a signed "0x" without hex digits ("-0x", "-0xp1") as no number, +0;
// glibc reads its "0", -0. The node keeps glibc's -0 (the host model and the host tests
// use glibc); a zero's sign never shows in a reply. Only exactly that case passes here.
bool isSignedBareHex(const char* field, float got, float want) {
  if (__builtin_bit_cast(uint32_t, got) != 0x80000000u || __builtin_bit_cast(uint32_t, want) != 0)
    return false;
  int i = 0;
  while (i < fieldcases::fieldLength && (field[i] == ' ' || (field[i] >= '\t' && field[i] <= '\r')))
    i++;
  if (i + 3 > fieldcases::fieldLength || field[i] != '-' || field[i + 1] != '0' ||
      (field[i + 2] | 0x20) != 'x')
    return false;
  auto hex = [&](int at) {
    if (at >= fieldcases::fieldLength) return false;
    const char c = field[at];
    const char lower = static_cast<char>(c | 0x20);
    return (c >= '0' && c <= '9') || (lower >= 'a' && lower <= 'f');
  };
  const int j = i + 3;
  return !hex(j) && !(j < fieldcases::fieldLength && field[j] == '.' && hex(j + 1));
}

void check(const char* field) {
  char text[fieldcases::fieldLength + 1] = {};
  std::memcpy(text, field, fieldcases::fieldLength);
  const float want = fieldcases::toFloat(std::strtod(text, nullptr));
  const float got = sampleFieldValue(field);
  if (fieldcases::sameResult(got, want)) return;
  if (isSignedBareHex(field, got, want)) {
    signedBareHex++;
    return;
  }
  if (++mismatches > mismatchesShown) return;
  char line[96];
  int n = snprintf(line, sizeof line, "mismatch ");
  for (int i = 0; i < fieldcases::fieldLength; i++) {
    n += snprintf(line + n, sizeof line - n, "%02x", static_cast<unsigned char>(field[i]));
  }
  snprintf(line + n, sizeof line - n, " got 0x%08lx strtod 0x%08lx\n",
           static_cast<unsigned long>(__builtin_bit_cast(uint32_t, got)),
           static_cast<unsigned long>(__builtin_bit_cast(uint32_t, want)));
  print(line);
}

}  // namespace

int main() {
  for (const auto& field : fieldcases::hardFields) check(field);
  printFigure("fields.hard", fieldcases::hardFieldCount);
  uint32_t state = 0x9E3779B9u;
  char field[fieldcases::fieldLength];
  for (long n = 0; n < randomFields; n++) {
    fieldcases::randomField(state, field);
    check(field);
  }
  printFigure("fields.random", randomFields);
  printFigure("library.signed_bare_hex", signedBareHex);
  printFigure("mismatches", mismatches);
  printFigure("done", 1);
  cortexm::requestReset();
}
