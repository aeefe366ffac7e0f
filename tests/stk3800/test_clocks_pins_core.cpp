// Clocks, pin modes, LEDs, NVIC, SysTick, FPU access and sleep against the fake registers.
#include <gtest/gtest.h>

#include "efm32wg.h"
#include "fake_registers.h"
#include "platform.h"

namespace {
using fakeRegisters::Event;

constexpr uint32_t portD = 0x4000606C;
constexpr uint32_t portE = 0x40006090;

class Stk3800Core : public ::testing::Test {
 protected:
  void SetUp() override { fakeRegisters::reset(); }
};

TEST_F(Stk3800Core, ResetClockIs14MHzForCoreAndPeripherals) {
  EXPECT_EQ(CMU_ClockFreqGet(cmuClock_CORE), 14000000u);
  EXPECT_EQ(CMU_ClockFreqGet(cmuClock_HFPER), 14000000u);
  EXPECT_EQ(CMU_ClockFreqGet(cmuClock_USART1), 14000000u);
}

TEST_F(Stk3800Core, ClockFrequencyFollowsBandAndDividers) {
  fakeRegisters::set(cmu::hfrcoctrl, 0x580);    // band 5: 28 MHz
  fakeRegisters::set(cmu::hfcoreclkdiv, 0x0);   // core / 1
  fakeRegisters::set(cmu::hfperclkdiv, 0x102);  // peripherals / 4, still enabled
  EXPECT_EQ(CMU_ClockFreqGet(cmuClock_CORE), 28000000u);
  EXPECT_EQ(CMU_ClockFreqGet(cmuClock_HFPER), 7000000u);
}

TEST_F(Stk3800Core, ClockEnableSetsAndClearsOnlyItsGate) {
  fakeRegisters::set(cmu::hfperclkdiv, 0);  // peripheral clock gated off
  CMU_ClockEnable(cmuClock_HFPER, true);
  CMU_ClockEnable(cmuClock_USART1, true);
  CMU_ClockEnable(cmuClock_GPIO, true);
  EXPECT_EQ(fakeRegisters::get(cmu::hfperclkdiv), 0x100u);
  EXPECT_EQ(fakeRegisters::get(cmu::hfperclken0), 0x2002u);

  CMU_ClockEnable(cmuClock_USART1, false);
  EXPECT_EQ(fakeRegisters::get(cmu::hfperclken0), 0x2000u);
  CMU_ClockEnable(cmuClock_CORE, true);  // nothing to gate
  EXPECT_EQ(fakeRegisters::get(cmu::hfperclken0), 0x2000u);
}

struct PinCase {
  GPIO_Port_TypeDef port;
  unsigned pin;
  GPIO_Mode_TypeDef mode;
  unsigned out;
  uint32_t portBase;
  uint32_t modeOffset;  // MODEL 0x04 or MODEH 0x08
  uint32_t modeAfter;   // from 0x77777777 before: the other pins keep their nibble
  uint32_t doutAfter;   // from 0x0000FFFF when out is 0, from 0 when out is 1
};

TEST_F(Stk3800Core, PinModeWritesLevelThenOneNibble) {
  const PinCase cases[] = {
      {gpioPortD, 0, gpioModePushPull, 1, portD, 0x04, 0x77777774, 0x0001},  // serial TX idles high
      {gpioPortD, 1, gpioModeInputPull, 1, portD, 0x04, 0x77777727,
       0x0002},                                                              // serial RX, pulled up
      {gpioPortE, 2, gpioModePushPull, 0, portE, 0x04, 0x77777477, 0xFFFB},  // LED0
      {gpioPortE, 3, gpioModePushPull, 0, portE, 0x04, 0x77774777, 0xFFF7},  // LED1
      {gpioPortB, 10, gpioModeInput, 1, 0x40006024, 0x08, 0x77777177, 0x0400},  // pins 8-15
  };
  for (const PinCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "port " << int(c.port) << " pin " << c.pin);
    fakeRegisters::reset();
    const uint32_t modeRegister = c.portBase + c.modeOffset;
    fakeRegisters::set(modeRegister, 0x77777777);
    fakeRegisters::set(c.portBase + 0x0C, c.out != 0 ? 0 : 0xFFFF);
    GPIO_PinModeSet(c.port, c.pin, c.mode, c.out);
    EXPECT_EQ(fakeRegisters::get(modeRegister), c.modeAfter);
    EXPECT_EQ(fakeRegisters::get(c.portBase + 0x0C), c.doutAfter);
    EXPECT_LT(fakeRegisters::firstStore(c.portBase + (c.out != 0 ? 0x10 : 0x14)),
              fakeRegisters::firstStore(modeRegister));
  }
}

TEST_F(Stk3800Core, LedsArePushPullOutputsLitHigh) {
  BSP_LedsInit();
  EXPECT_EQ(fakeRegisters::get(cmu::hfperclken0) & 0x2000u, 0x2000u);
  EXPECT_EQ(fakeRegisters::get(portE + 0x04) & 0xFF00u, 0x4400u);
  EXPECT_EQ(fakeRegisters::get(portE + 0x0C) & 0xCu, 0u);  // dark until set

  EXPECT_EQ(BSP_LedSet(0), 0);
  EXPECT_EQ(BSP_LedSet(1), 0);
  EXPECT_EQ(fakeRegisters::get(portE + 0x0C) & 0xCu, 0xCu);

  const std::size_t before = fakeRegisters::events().size();
  EXPECT_NE(BSP_LedSet(2), 0);
  EXPECT_NE(BSP_LedSet(-1), 0);
  EXPECT_EQ(fakeRegisters::events().size(), before);
}

TEST_F(Stk3800Core, NvicUsesOneBitPerLineInWordZero) {
  NVIC_ClearPendingIRQ(USART1_RX_IRQn);
  NVIC_ClearPendingIRQ(USART1_TX_IRQn);
  NVIC_EnableIRQ(USART1_RX_IRQn);
  NVIC_EnableIRQ(USART1_TX_IRQn);
  // Write-one registers: a read-modify-write would be wrong, so each store holds one bit.
  EXPECT_EQ(fakeRegisters::storesTo(0xE000E280), (std::vector<uint32_t>{0x8000, 0x10000}));
  EXPECT_EQ(fakeRegisters::storesTo(0xE000E100), (std::vector<uint32_t>{0x8000, 0x10000}));
}

TEST_F(Stk3800Core, SysTickStartsWithReloadLowestPriorityAndCoreClock) {
  fakeRegisters::set(0xE000ED20, 0x00A00000);  // PendSV priority must survive
  fakeRegisters::set(0xE000E018, 1234);
  ASSERT_EQ(SysTick_Config(14000000 / 1000), 0u);
  EXPECT_EQ(fakeRegisters::get(0xE000E014), 13999u);
  EXPECT_EQ(fakeRegisters::get(0xE000ED20), 0xE0A00000u);  // lowest of the chip's 0-7
  EXPECT_EQ(fakeRegisters::get(0xE000E018), 0u);
  EXPECT_EQ(fakeRegisters::get(0xE000E010), 7u);
  EXPECT_EQ(fakeRegisters::firstStore(0xE000E010) + 1,
            fakeRegisters::events().size());  // started last
}

TEST_F(Stk3800Core, SysTickReloadRange) {
  struct Case {
    uint32_t ticks;
    uint32_t result;
    uint32_t load;
  };
  const Case cases[] = {
      {0, 1, 0}, {1, 0, 0}, {0x1000000, 0, 0xFFFFFF}, {0x1000001, 1, 0}, {0xFFFFFFFF, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    fakeRegisters::reset();
    EXPECT_EQ(SysTick_Config(c.ticks), c.result);
    if (c.result == 0) {
      EXPECT_EQ(fakeRegisters::get(0xE000E014), c.load);
    } else {
      EXPECT_TRUE(fakeRegisters::events().empty());  // a failed start touches nothing
    }
  }
}

TEST_F(Stk3800Core, SystemInitOpensTheFpuBeforeAnyFloatingPointInstruction) {
  fakeRegisters::set(0xE000ED88, 0x3);  // unrelated coprocessor bits stay
  SystemInit();
  EXPECT_EQ(fakeRegisters::get(0xE000ED88), 0x00F00003u);
  ASSERT_EQ(fakeRegisters::events().size(), 2u);
  EXPECT_EQ(fakeRegisters::events().back().kind, Event::barrier);
}

TEST_F(Stk3800Core, EnterEm1ClearsDeepSleepThenWaits) {
  fakeRegisters::set(0xE000ED10, 0x4);
  EMU_EnterEM1();
  EXPECT_EQ(fakeRegisters::get(0xE000ED10), 0u);
  ASSERT_FALSE(fakeRegisters::events().empty());
  EXPECT_EQ(fakeRegisters::events().back().kind, Event::waitForInterrupt);
}
}  // namespace
