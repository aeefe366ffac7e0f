// The firmware's serial driver on the kit's register drivers: the pins, interrupts and
// line-error handling as the chip's registers end up holding them.
#include <gtest/gtest.h>

#include "fake_registers.h"
#include "irq_handlers.h"
#include "platform.h"
#include "uart.h"

namespace {
constexpr uint32_t portD = 0x4000606C;
constexpr uint32_t portDModeLow = portD + 0x04, portDOut = portD + 0x0C;
constexpr uint32_t usart1 = 0x4000C400;
constexpr uint32_t statusReg = usart1 + 0x10, rxdataReg = usart1 + 0x1C;
constexpr uint32_t ifReg = usart1 + 0x40, ifcReg = usart1 + 0x48, ienReg = usart1 + 0x4C;
constexpr uint32_t rxDataValid = 0x4, rxOverflow = 0x10, parityError = 0x100, framingError = 0x200;

class Stk3800Serial : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeRegisters::reset();
    uartSetup();
  }
};

TEST_F(Stk3800Serial, ReceivePinIsPulledUpToTheIdleLevelBesideTheTransmitPin) {
  EXPECT_EQ(fakeRegisters::get(portDModeLow) & 0xFFu, 0x24u);  // PD1 input with pull, PD0 push-pull
  EXPECT_EQ(fakeRegisters::get(portDOut) & 0x3u, 0x3u);        // pull up; TX idles high
  EXPECT_EQ(fakeRegisters::get(ienReg), rxDataValid) << "errors are read in the receive handler";
}

TEST_F(Stk3800Serial, ReceiveHandlerCountsEachLineErrorAndClearsItsFlag) {
  const uint32_t errorFlags[] = {framingError, parityError, rxOverflow, 0};
  for (uint32_t flag : errorFlags) {
    SCOPED_TRACE(flag);
    const uint32_t before = uartRxLineErrors();
    const std::size_t clearsBefore = fakeRegisters::storesTo(ifcReg).size();
    fakeRegisters::set(statusReg, 0x40 | 0x80);
    fakeRegisters::set(rxdataReg, '5');
    fakeRegisters::set(ifReg, 0x2 | rxDataValid | flag);
    USART1_RX_IRQHandler();
    EXPECT_EQ(uartRxLineErrors() - before, flag != 0 ? 1U : 0U);
    const std::vector<uint32_t> clears = fakeRegisters::storesTo(ifcReg);
    if (flag != 0) {
      ASSERT_EQ(clears.size(), clearsBefore + 1);
      EXPECT_EQ(clears.back(), flag);
    } else {
      EXPECT_EQ(clears.size(), clearsBefore);
    }
    uint8_t byte = 0;
    EXPECT_EQ(uartGetData(&byte, 1), 1U) << "the byte is kept: the request it is in is dropped";
    EXPECT_EQ(byte, '5');
  }
}
}  // namespace
