// Segment display bring-up and segment images against the fake registers. The golden
// images are worked out by hand from the glass's segment map and our character shapes.
#include <gtest/gtest.h>

#include <array>

#include "efm32wg.h"
#include "fake_registers.h"
#include "platform.h"

namespace {
struct Image {
  std::array<uint32_t, 8> low;   // SEGD0L..SEGD7L
  std::array<uint32_t, 8> high;  // SEGD0H..SEGD7H
};

constexpr uint32_t lcdBase = 0x4008A000;
constexpr uint32_t segdLowAddress[8] = {0x40, 0x44, 0x48, 0x4C, 0xCC, 0xD0, 0xD4, 0xD8};
constexpr uint32_t segdHighAddress[8] = {0x50, 0x54, 0x58, 0x5C, 0xB4, 0xB8, 0xBC, 0xC0};

Image shown() {
  Image image{};
  for (unsigned com = 0; com < 8; ++com) {
    image.low[com] = fakeRegisters::get(lcdBase + segdLowAddress[com]);
    image.high[com] = fakeRegisters::get(lcdBase + segdHighAddress[com]);
  }
  return image;
}

void expectImage(const Image& expected) {
  const Image actual = shown();
  for (unsigned com = 0; com < 8; ++com) {
    EXPECT_EQ(actual.low[com], expected.low[com]) << "SEGD" << com << "L";
    EXPECT_EQ(actual.high[com], expected.high[com]) << "SEGD" << com << "H";
  }
}

constexpr Image allOn = {{0xF00FF000, 0xF00FF000, 0xF00FF000, 0xF00FF000, 0xF00FF000, 0xF00FF000,
                          0xF00FF000, 0xF00FF000},
                         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

class Stk3800Lcd : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeRegisters::reset();
    SegmentLCD_Init(true);
  }
};

TEST_F(Stk3800Lcd, InitStartsClocksBeforeTheControllerAndLeavesItBlank) {
  fakeRegisters::reset();
  for (unsigned com = 0; com < 8; ++com) {
    fakeRegisters::set(lcdBase + segdLowAddress[com], 0xFFFFFFFF);  // garbage from before
  }
  SegmentLCD_Init(true);

  EXPECT_NE(fakeRegisters::get(cmu::hfcoreclken0) & 0x10u, 0u);  // low-energy bus clock
  EXPECT_NE(fakeRegisters::get(cmu::status) & 0x80u, 0u);        // LFRCO started
  EXPECT_EQ(fakeRegisters::get(cmu::lfclksel) & 0x3u, 1u);       // LFACLK from the LFRCO
  EXPECT_NE(fakeRegisters::get(cmu::lfaclken0) & 0x8u, 0u);      // LCD clock
  // FDIV 1; the booster stays off even when asked for: no boost capacitor is confirmed.
  EXPECT_EQ(fakeRegisters::get(cmu::lcdctrl) & 0xFu, 0x1u);
  EXPECT_EQ(fakeRegisters::get(lcdBase + 0x04),
            0x004C100Fu);                                 // octaplex, 1/4 bias, contrast 16, VDD
  EXPECT_EQ(fakeRegisters::get(lcdBase + 0x08), 0x398u);  // lines 12-19 and 28-39
  EXPECT_EQ(fakeRegisters::get(lcdBase + 0x00) & 0x1u, 1u);
  expectImage({});

  // No LCD register is written before its clocks run.
  const std::size_t lcdClock = fakeRegisters::firstStore(cmu::lfaclken0);
  const auto& events = fakeRegisters::events();
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].address >= lcdBase && events[i].address < lcdBase + 0x100) {
      EXPECT_GT(i, lcdClock) << std::hex << events[i].address;
    }
  }
  // The controller is switched on after its blank image is in.
  EXPECT_GT(fakeRegisters::firstStore(lcdBase + 0x00), fakeRegisters::firstStore(lcdBase + 0x40));
}

TEST_F(Stk3800Lcd, InitWithoutBoostLeavesTheBoosterOff) {
  fakeRegisters::reset();
  SegmentLCD_Init(false);
  EXPECT_EQ(fakeRegisters::get(cmu::lcdctrl) & 0x8u, 0u);
  EXPECT_EQ(fakeRegisters::get(lcdBase + 0x04) & (1u << 16), 0u);
}

TEST_F(Stk3800Lcd, AllOnLightsEveryWiredSegmentAndAllOffDarkensIt) {
  SegmentLCD_AllOn();
  expectImage(allOn);
  SegmentLCD_AllOff();
  expectImage({});
}

TEST_F(Stk3800Lcd, ImageIsWrittenWhileFrozen) {
  const std::size_t start = fakeRegisters::events().size();
  SegmentLCD_Write("WAITING");
  const std::vector<uint32_t> freezes = fakeRegisters::storesTo(lcdBase + 0x60);
  ASSERT_GE(freezes.size(), 2u);
  EXPECT_EQ(freezes[freezes.size() - 2], 1u);
  EXPECT_EQ(freezes.back(), 0u);
  const auto& events = fakeRegisters::events();
  ASSERT_GT(events.size(), start);
  EXPECT_EQ(events.back().address, lcdBase + 0x60);  // unfrozen last
}

TEST_F(Stk3800Lcd, WaitingLightsItsSevenCharacters) {
  SegmentLCD_Write("WAITING");
  expectImage({{0x20000000, 0x800BC000, 0x80000000, 0x5004A000, 0x20018000, 0x000B4000, 0x80006000,
                0x4004A000},
               {0x00, 0x03, 0x00, 0x02, 0x04, 0x05, 0x01, 0x06}});
}

TEST_F(Stk3800Lcd, ShortTextBlanksTheRestOfTheFieldOnly) {
  SegmentLCD_AllOn();
  SegmentLCD_Write("END");
  // Positions 4-7 dark, and every segment outside the text field still lit.
  expectImage({{0x500FF000, 0x00073000, 0x00009000, 0x0004B000, 0x00003000, 0x00071000, 0x00011000,
                0xA004F000},
               {0xFF, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8}});

  SegmentLCD_Write("end");  // lower case shows as upper case
  expectImage({{0x500FF000, 0x00073000, 0x00009000, 0x0004B000, 0x00003000, 0x00071000, 0x00011000,
                0xA004F000},
               {0xFF, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8}});
}

TEST_F(Stk3800Lcd, EveryDigitAndLetterHasAShapeAndBlankHasNone) {
  for (const char* chars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"; *chars != '\0'; ++chars) {
    const char text[2] = {*chars, '\0'};
    SegmentLCD_Write(text);
    EXPECT_NE(shown().low, Image{}.low) << *chars;
  }
  SegmentLCD_Write("       ");
  expectImage({});
}
}  // namespace
