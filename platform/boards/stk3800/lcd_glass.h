// The kit's segment glass as the LCD controller sees it: which segment lines are wired,
// where each segment of the seven-character text field sits, and our character shapes.
#pragma once

#include <cstdint>

namespace glass {
constexpr unsigned comLines = 8;
constexpr unsigned textLength = 7;
constexpr unsigned segmentsPerCharacter = 14;

/// Segment lines in use: 12-19 and 28-39, as bits of SEGDnL (lines 0-31) and SEGDnH (32-39).
constexpr uint32_t usedLinesLow = 0xF00FF000;
constexpr uint32_t usedLinesHigh = 0x000000FF;
constexpr uint32_t segmentEnableGroups = 0x398;  // each bit enables four lines: 12-19, 28-39

/// One segment: lit by bit `line` of COM line `com`'s segment data.
struct Cell {
  uint8_t com;
  uint8_t line;
};

/// Cell of segment `s` (bit s of characterSegments) at text position `pos` (0 = leftmost).
extern const Cell textField[segmentsPerCharacter][textLength];

/// Segments to light for `c`, bit order A B C D E F G M H J K N P Q. Lower case shows as
/// upper case; a character without a shape shows blank.
uint16_t characterSegments(char c);
}  // namespace glass
