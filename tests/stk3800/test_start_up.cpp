// The kit's start-up (flash wait states, the crystal's clock, the watchdog), the wait hook
// and the fault text, against the fake registers.
#include <gtest/gtest.h>

#include "cortex_m.h"
#include "efm32wg.h"
#include "fake_registers.h"
#include "platform.h"

namespace {
using fakeRegisters::Event;

constexpr uint32_t usart1Clkdiv = 0x4000C414;
constexpr uint32_t sysTickReload = 0xE000E014;
constexpr uint32_t lcdSegd0Low = 0x4008A040;
constexpr uint32_t lcdSegd0High = 0x4008A050;

class Stk3800StartUp : public ::testing::Test {
 protected:
  void SetUp() override { fakeRegisters::reset(); }
};

// What the firmware derives from the clock after the start-up: the tick and the divisor.
void deriveTickAndBaud() {
  SysTick_Config(CMU_ClockFreqGet(cmuClock_CORE) / 1000);
  const USART_InitAsync_TypeDef init = {
      usartDisable,   0,     115200, usartOVS16,   usartDatabits8, usartNoParity,
      usartStopbits1, false, false,  usartPrsRxCh0};
  USART_InitAsync(USART1, &init);
}

TEST_F(Stk3800StartUp, CrystalClockWithItsWaitStatesThenTheWatchdog) {
  fakeRegisters::set(msc::readctrl, 0x101);  // wait states 1 (reset) with another bit set
  CHIP_Init();
  EXPECT_EQ(fakeRegisters::get(msc::readctrl), 0x100u);  // zero wait states, the rest kept
  EXPECT_EQ(CMU_ClockFreqGet(cmuClock_CORE), 12000000u);
  EXPECT_EQ(CMU_ClockFreqGet(cmuClock_HFPER), 12000000u);
  // Wait states and the divider are set before the crystal drives the core.
  const std::size_t select = fakeRegisters::firstStore(cmu::cmd);
  ASSERT_LT(select, fakeRegisters::events().size());
  EXPECT_LT(fakeRegisters::firstStore(msc::readctrl), select);
  EXPECT_LT(fakeRegisters::firstStore(cmu::ctrl), select);
  EXPECT_EQ(fakeRegisters::get(cmu::ctrl) & 0x1C060u, 0xC060u);  // HFCLK / 4, 48 MHz buffer
  // On, locked, ULFRCO, period select 10 (8193 cycles, about 8 s), after the clock.
  EXPECT_EQ(fakeRegisters::storesTo(wdog::ctrl), (std::vector<uint32_t>{0xA11}));
  EXPECT_GT(fakeRegisters::firstStore(wdog::ctrl), select);

  deriveTickAndBaud();
  EXPECT_EQ(fakeRegisters::get(sysTickReload), 11999u);  // exactly 1 ms
  EXPECT_EQ(fakeRegisters::get(usart1Clkdiv), 0x580u);   // divisor 6.5: 115385 baud, +0.16 %
}

TEST_F(Stk3800StartUp, WithoutTheCrystalTheResetClockStaysAndTimingsFollowIt) {
  fakeRegisters::failCrystal();
  CHIP_Init();
  EXPECT_TRUE(fakeRegisters::storesTo(cmu::cmd).empty());
  EXPECT_EQ(fakeRegisters::get(cmu::ctrl) & 0x1C000u, 0u);  // undivided again
  EXPECT_EQ(fakeRegisters::storesTo(cmu::oscencmd).back(), cmu::oscencmdHfxoDisable);
  EXPECT_EQ(CMU_ClockFreqGet(cmuClock_CORE), 14000000u);
  EXPECT_EQ(fakeRegisters::get(msc::readctrl) & 0x7u, 0u);
  EXPECT_EQ(fakeRegisters::storesTo(wdog::ctrl), (std::vector<uint32_t>{0xA11}));

  deriveTickAndBaud();
  EXPECT_EQ(fakeRegisters::get(sysTickReload), 13999u);
  EXPECT_EQ(fakeRegisters::get(usart1Clkdiv), 0x680u);
}

TEST_F(Stk3800StartUp, EveryWaitFeedsTheWatchdogThenSleepsButAHaltedNodeIsNotFed) {
  struct Case {
    BoardWait reason;
    bool fed;
  };
  const Case cases[] = {{BoardWait::delay, true},
                        {BoardWait::serialRx, true},
                        {BoardWait::serialTx, true},
                        {BoardWait::halted, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.reason));
    fakeRegisters::reset();
    fakeRegisters::set(0xE000ED10, 0x4);  // deep sleep left on would be EM2
    boardWaitSpin(c.reason);
    EXPECT_EQ(fakeRegisters::storesTo(wdog::cmd),
              c.fed ? std::vector<uint32_t>{wdog::cmdClear} : std::vector<uint32_t>{});
    EXPECT_EQ(fakeRegisters::get(0xE000ED10), 0u);
    ASSERT_FALSE(fakeRegisters::events().empty());
    EXPECT_EQ(fakeRegisters::events().back().kind, Event::waitForInterrupt);
  }
}

TEST_F(Stk3800StartUp, FeedsWhileOneIsStillSyncingAreSkippedAndTheCycleFeedsToo) {
  fakeRegisters::set(wdog::syncbusy, wdog::syncbusyCmd);
  boardWaitSpin(BoardWait::delay);
  EXPECT_TRUE(fakeRegisters::storesTo(wdog::cmd).empty());  // never waits on the slow domain

  fakeRegisters::set(wdog::syncbusy, 0);
  EMU_EnterEM1();               // the reply's sleeps
  SegmentLCD_Write("WORKING");  // each status text
  EXPECT_EQ(fakeRegisters::storesTo(wdog::cmd).size(), 2u);
}

TEST_F(Stk3800StartUp, FaultTextIsShownEvenBeforeTheDisplayWasSetUp) {
  SegmentLCD_Init(true);
  SegmentLCD_Write("BUSFLT");
  const uint32_t low = fakeRegisters::get(lcdSegd0Low);
  const uint32_t high = fakeRegisters::get(lcdSegd0High);

  fakeRegisters::reset();  // a fault before SegmentLCD_Init: no LE clock, controller off
  cortexm::showFault("BUSFLT");
  EXPECT_NE(fakeRegisters::get(lcd::ctrl) & lcd::ctrlEnable, 0u);
  EXPECT_EQ(fakeRegisters::get(lcdSegd0Low), low);
  EXPECT_EQ(fakeRegisters::get(lcdSegd0High), high);
  EXPECT_TRUE(fakeRegisters::storesTo(wdog::cmd).empty());  // the watchdog is left to reset

  const std::size_t before = fakeRegisters::storesTo(lcd::ctrl).size();
  cortexm::showFault("HARDFLT");  // a running display is not set up again
  EXPECT_EQ(fakeRegisters::storesTo(lcd::ctrl).size(), before);
}
}  // namespace
