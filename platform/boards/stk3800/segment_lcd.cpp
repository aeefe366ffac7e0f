// The kit's segment display: LCD controller bring-up and the segment data.
//
// The segment registers live in the slow LFACLK domain, so the driver keeps its own copy
// of every COM line's segments and writes the whole image at once; it never reads them back.
#include "efm32wg.h"
#include "lcd_glass.h"
#include "platform.h"
#include "reg_access.h"
#include "stk3800_board.h"

namespace {
// No boost capacitor is confirmed on this kit: without one the booster's output is not
// smoothed and the display may fail, so it runs from VDD whatever the caller asks.
constexpr bool boostCapacitorFitted = false;
// Of 0-31: the middle. The reset value, the maximum, may light segments that are off.
constexpr uint32_t contrastLevel = 16;

uint32_t segmentsLow[glass::comLines];
uint32_t segmentsHigh[glass::comLines];

void setCell(glass::Cell cell) {
  if (cell.line < 32) {
    segmentsLow[cell.com] |= 1u << cell.line;
  } else {
    segmentsHigh[cell.com] |= 1u << (cell.line - 32);
  }
}

void clearCell(glass::Cell cell) {
  if (cell.line < 32) {
    segmentsLow[cell.com] &= ~(1u << cell.line);
  } else {
    segmentsHigh[cell.com] &= ~(1u << (cell.line - 32));
  }
}

void fillAll(bool lit) {
  for (unsigned com = 0; com < glass::comLines; ++com) {
    segmentsLow[com] = lit ? glass::usedLinesLow : 0;
    segmentsHigh[com] = lit ? glass::usedLinesHigh : 0;
  }
}

void showSegments() {
  // A previous image may still be on its way into the LCD clock domain.
  reg::waitClear(lcd::syncbusy, lcd::syncbusySegd);
  // Frozen, the registers change together: no half-written text is ever shown.
  reg::write(lcd::freeze, lcd::freezeRegisters);
  for (unsigned com = 0; com < glass::comLines; ++com) {
    reg::write(lcd::segdLow(com), segmentsLow[com]);
    reg::write(lcd::segdHigh(com), segmentsHigh[com]);
  }
  reg::write(lcd::freeze, 0);
}

void startLowFrequencyClocks(bool useBoost) {
  reg::setBits(cmu::hfcoreclken0, cmu::hfcoreclken0Le);  // bus access to the LCD
  reg::write(cmu::oscencmd, cmu::oscencmdLfrcoEnable);
  reg::waitSet(cmu::status, cmu::statusLfrcoReady);
  reg::writeField(cmu::lfclksel, cmu::lfclkselLfaMask, cmu::lfclkselLfaLfrco);
  // 32768 Hz / 16 / (FDIV 1 + 1) / (2 x 8 COM lines) = 64 frames per second: no flicker.
  reg::writeField(cmu::lfapresc0, cmu::lfapresc0LcdMask, 0);
  reg::waitClear(cmu::syncbusy, cmu::syncbusyLfapresc0);
  reg::writeField(cmu::lcdctrl, cmu::lcdctrlFdivMask | cmu::lcdctrlVboostEnable,
                  1 | (useBoost ? cmu::lcdctrlVboostEnable : 0));
  reg::setBits(cmu::lfaclken0, cmu::lfaclken0Lcd);
  reg::waitClear(cmu::syncbusy, cmu::syncbusyLfaclken0);
}
}  // namespace

void SegmentLCD_Init(bool useBoost) {
  useBoost = useBoost && boostCapacitorFitted;
  startLowFrequencyClocks(useBoost);
  // The LCD drives its pins itself; they stay in GPIO's reset mode (disabled).
  reg::write(lcd::dispctrl, (contrastLevel << lcd::dispctrlContrastShift) |
                                lcd::dispctrlBoostLevelReset | lcd::dispctrlOctaplex |
                                lcd::dispctrlBiasQuarter |
                                (useBoost ? lcd::dispctrlExternalBoost : 0));
  reg::write(lcd::segen, glass::segmentEnableGroups);
  fillAll(false);
  showSegments();
  reg::write(lcd::ctrl, lcd::ctrlEnable);
  reg::waitClear(lcd::syncbusy, lcd::syncbusyCtrl);
}

void SegmentLCD_AllOn() {
  fillAll(true);
  showSegments();
}

void SegmentLCD_AllOff() {
  fillAll(false);
  showSegments();
}

void SegmentLCD_Write(const char* text) {
  stk3800::feedWatchdog();  // each status text is a step of the cycle
  stk3800::showText(text);
}

namespace stk3800 {
void showText(const char* text) {
  bool ended = false;
  for (unsigned pos = 0; pos < glass::textLength; ++pos) {
    ended = ended || text[pos] == '\0';
    const uint16_t shape = ended ? 0 : glass::characterSegments(text[pos]);
    for (unsigned s = 0; s < glass::segmentsPerCharacter; ++s) {
      if ((shape & (1u << s)) != 0) {
        setCell(glass::textField[s][pos]);
      } else {
        clearCell(glass::textField[s][pos]);
      }
    }
  }
  showSegments();
}

bool displayRunning() {
  // The LCD's registers answer only with the low-energy bus clock on.
  return (reg::read(cmu::hfcoreclken0) & cmu::hfcoreclken0Le) != 0 &&
         (reg::read(lcd::ctrl) & lcd::ctrlEnable) != 0;
}
}  // namespace stk3800
