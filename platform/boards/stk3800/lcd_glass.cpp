#include "lcd_glass.h"

namespace glass {
namespace {
// Bit of each segment letter in a character's shape, in the order of the textField rows.
constexpr char segmentLetters[] = "ABCDEFGMHJKNPQ";

constexpr uint16_t shape(const char* letters) {
  uint16_t bits = 0;
  for (; *letters != '\0'; ++letters) {
    for (unsigned s = 0; s < segmentsPerCharacter; ++s) {
      if (segmentLetters[s] == *letters) {
        bits = static_cast<uint16_t>(bits | (1u << s));
      }
    }
  }
  return bits;
}

//  --A--      A top, D bottom, B/C right, F/E left,
// |\ | /|     G/M left/right half of the middle bar,
// F H J K B   H/J/K upper diagonal, vertical, diagonal,
// |  \|/ |    Q/P/N lower diagonal, vertical, diagonal.
//  -G- -M-
// |  /|\ |
// E Q P N C
// |/  |  \|
//  --D--
// clang-format off
constexpr uint16_t digits[10] = {
    shape("ABCDEFKQ"), shape("BCK"),     shape("ABDEGM"), shape("ABCDM"), shape("BCFGM"),
    shape("ACDFGM"),   shape("ACDEFGM"), shape("ABC"),    shape("ABCDEFGM"), shape("ABCDFGM")};

constexpr uint16_t letters[26] = {
    shape("ABCEFGM"), shape("ABCDJMP"), shape("ADEF"),   shape("ABCDJP"),  shape("ADEFG"),
    shape("AEFG"),    shape("ACDEFM"),  shape("BCEFGM"), shape("ADJP"),    shape("BCDE"),
    shape("EFGKN"),   shape("DEF"),     shape("BCEFHK"), shape("BCEFHN"),  shape("ABCDEF"),
    shape("ABEFGM"),  shape("ABCDEFN"), shape("ABEFGMN"), shape("ACDFGM"), shape("AJP"),
    shape("BCDEF"),   shape("EFKQ"),    shape("BCEFNQ"), shape("HKNQ"),    shape("HKP"),
    shape("ADKQ")};
// clang-format on
}  // namespace

// Segment map of the 160-segment glass. Source: a university course text for the sibling
// STK3700 kit (same glass, pin-compatible part), translated to controller COM/line terms.
// Not yet confirmed on this kit: check one character on the board before relying on it.
// Rows: segments A B C D E F G M H J K N P Q; columns: text positions 1-7.
// clang-format off
const Cell textField[segmentsPerCharacter][textLength] = {
    /* A */ {{1, 13}, {1, 15}, {1, 17}, {1, 19}, {0, 29}, {0, 31}, {1, 33}},
    /* B */ {{1, 14}, {1, 16}, {1, 18}, {1, 28}, {1, 30}, {1, 32}, {1, 34}},
    /* C */ {{5, 14}, {5, 16}, {5, 18}, {5, 28}, {5, 30}, {5, 32}, {5, 34}},
    /* D */ {{7, 14}, {7, 16}, {7, 18}, {7, 28}, {7, 30}, {7, 32}, {7, 34}},
    /* E */ {{7, 13}, {7, 15}, {7, 17}, {7, 19}, {6, 29}, {6, 31}, {7, 33}},
    /* F */ {{3, 13}, {3, 15}, {3, 17}, {3, 19}, {2, 29}, {2, 31}, {3, 33}},
    /* G */ {{4, 13}, {4, 15}, {4, 17}, {4, 19}, {3, 29}, {3, 31}, {4, 33}},
    /* M */ {{4, 14}, {4, 16}, {4, 18}, {4, 28}, {4, 30}, {4, 32}, {4, 34}},
    /* H */ {{2, 13}, {2, 15}, {2, 17}, {2, 19}, {1, 29}, {1, 31}, {2, 33}},
    /* J */ {{3, 14}, {3, 16}, {3, 18}, {3, 28}, {3, 30}, {3, 32}, {3, 34}},
    /* K */ {{2, 14}, {2, 16}, {2, 18}, {2, 28}, {2, 30}, {2, 32}, {2, 34}},
    /* N */ {{6, 14}, {6, 16}, {6, 18}, {6, 28}, {6, 30}, {6, 32}, {6, 34}},
    /* P */ {{5, 13}, {5, 15}, {5, 17}, {5, 19}, {4, 29}, {4, 31}, {5, 33}},
    /* Q */ {{6, 13}, {6, 15}, {6, 17}, {6, 19}, {5, 29}, {5, 31}, {6, 33}},
};
// clang-format on

uint16_t characterSegments(char c) {
  if (c >= '0' && c <= '9') {
    return digits[c - '0'];
  }
  if (c >= 'a' && c <= 'z') {
    c = static_cast<char>(c - 'a' + 'A');
  }
  if (c >= 'A' && c <= 'Z') {
    return letters[c - 'A'];
  }
  if (c == '-') {
    return shape("GM");
  }
  return 0;
}
}  // namespace glass
