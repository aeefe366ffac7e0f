// USART1 set-up, byte I/O and interrupt flags against the fake registers.
#include <gtest/gtest.h>

#include "efm32wg.h"
#include "fake_registers.h"
#include "platform.h"

namespace {
constexpr uint32_t usart1 = 0x4000C400;
constexpr uint32_t ctrlReg = usart1 + 0x00, frameReg = usart1 + 0x04, cmdReg = usart1 + 0x0C;
constexpr uint32_t statusReg = usart1 + 0x10, clkdivReg = usart1 + 0x14, rxdataReg = usart1 + 0x1C;
constexpr uint32_t txdataReg = usart1 + 0x34, ifReg = usart1 + 0x40, ifcReg = usart1 + 0x48;
constexpr uint32_t ienReg = usart1 + 0x4C, routeReg = usart1 + 0x54;

// The node's serial settings: 115200 8N1, x16, divider from the peripheral clock, left off.
constexpr USART_InitAsync_TypeDef nodeSettings = {
    usartDisable,   0,     115200, usartOVS16,   usartDatabits8, usartNoParity,
    usartStopbits1, false, false,  usartPrsRxCh0};

class Stk3800Usart : public ::testing::Test {
 protected:
  void SetUp() override { fakeRegisters::reset(); }
};

TEST_F(Stk3800Usart, NodeSettingsGive8N1AtTheNearestDividerAndStayOff) {
  USART_InitAsync(USART1, &nodeSettings);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(USART1), usart1);
  EXPECT_EQ(fakeRegisters::get(clkdivReg), 0x680u);  // 14 MHz / (16 x 7.5) = 116667 Bd, +1.3 %
  EXPECT_EQ(fakeRegisters::get(frameReg), 0x1005u);
  EXPECT_EQ(fakeRegisters::get(ctrlReg), 0u);  // asynchronous, x16, majority vote on
  const std::vector<uint32_t> cmds = fakeRegisters::storesTo(cmdReg);
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds.front() & 0xC00u, 0xC00u);  // buffers cleared
  EXPECT_EQ(cmds.back(), 0xAu);              // receiver and transmitter off
}

TEST_F(Stk3800Usart, DividerRoundsToTheNearestQuarterStep) {
  struct Case {
    uint32_t refFreq;
    uint32_t baudrate;
    USART_OVS_TypeDef ovs;
    uint32_t clkdiv;
  };
  const Case cases[] = {
      {14000000, 115200, usartOVS16, 0x680},   // 7.595 -> 7.5
      {14000000, 9600, usartOVS16, 0x5A40},    // 91.146 -> 91.25
      {48000000, 115200, usartOVS16, 0x1900},  // 26.042 -> 26
      {14000000, 115200, usartOVS4, 0x1D80},   // 30.382 -> 30.5, nearer than 30.25
      {14000000, 115200, usartOVS8, 0xE40},    // 15.191 -> 15.25
      {14000000, 875000, usartOVS16, 0},       // exactly 1: no fraction
      {14000000, 1000000, usartOVS16, 0},      // faster than the USART can go: its fastest
      {1000000, 1, usartOVS16, 0x1FFFC0},      // slower than it can go: its slowest
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.refFreq << " Hz, " << c.baudrate << " Bd, ovs " << int(c.ovs));
    USART_InitAsync_TypeDef init = nodeSettings;
    init.refFreq = c.refFreq;
    init.baudrate = c.baudrate;
    init.oversampling = c.ovs;
    USART_InitAsync(USART1, &init);
    EXPECT_EQ(fakeRegisters::get(clkdivReg), c.clkdiv);
    EXPECT_EQ(fakeRegisters::get(ctrlReg), static_cast<uint32_t>(c.ovs) << 5);
  }
}

TEST_F(Stk3800Usart, DividerFollowsThePeripheralClockWhenRefFreqIsZero) {
  fakeRegisters::set(cmu::hfperclkdiv, 0x101);  // 7 MHz
  USART_InitAsync(USART1, &nodeSettings);
  EXPECT_EQ(fakeRegisters::get(clkdivReg), 0x2C0u);  // 3.798 -> 3.75
}

TEST_F(Stk3800Usart, FrameParityAndMajorityVoteFields) {
  USART_InitAsync_TypeDef init = nodeSettings;
  init.parity = usartOddParity;
  init.mvdis = true;
  USART_InitAsync(USART1, &init);
  EXPECT_EQ(fakeRegisters::get(frameReg), 0x1305u);
  EXPECT_EQ(fakeRegisters::get(ctrlReg), 1u << 30);
  init.parity = usartEvenParity;
  USART_InitAsync(USART1, &init);
  EXPECT_EQ(fakeRegisters::get(frameReg), 0x1205u);
}

TEST_F(Stk3800Usart, EnableTurnsEachDirectionOnOrOffInOneCommand) {
  const std::pair<USART_Enable_TypeDef, uint32_t> cases[] = {
      {usartEnable, 0x5}, {usartDisable, 0xA}, {usartEnableRx, 0x9}, {usartEnableTx, 0x6}};
  for (const auto& [enable, cmd] : cases) {
    fakeRegisters::reset();
    USART_Enable(USART1, enable);
    EXPECT_EQ(fakeRegisters::storesTo(cmdReg), std::vector<uint32_t>{cmd}) << int(enable);
  }
  USART_InitAsync_TypeDef init = nodeSettings;
  init.enable = usartEnable;
  USART_InitAsync(USART1, &init);
  EXPECT_EQ(fakeRegisters::storesTo(cmdReg).back(), 0x5u);
}

TEST_F(Stk3800Usart, RouteAndInterruptRegisters) {
  USART_RouteWrite(USART1, 0x103);
  EXPECT_EQ(fakeRegisters::get(routeReg), 0x103u);  // RX and TX pins, location 1: PD1/PD0

  USART_IntClear(USART1, 0x1FF9);
  EXPECT_EQ(fakeRegisters::storesTo(ifcReg), std::vector<uint32_t>{0x1FF9});

  fakeRegisters::set(ienReg, 0x4);
  USART_IntEnable(USART1, USART_IF_TXBL);
  EXPECT_EQ(fakeRegisters::get(ienReg), 0x6u);
  USART_IntDisable(USART1, USART_IF_TXBL);
  EXPECT_EQ(fakeRegisters::get(ienReg), 0x4u);

  fakeRegisters::set(ifReg, 0x6);
  EXPECT_EQ(USART_IntGet(USART1), 0x6u);
}

TEST_F(Stk3800Usart, PolledByteInAndOut) {
  fakeRegisters::set(statusReg, 0x40 | 0x80);
  fakeRegisters::set(rxdataReg, 0x1A5);  // only the byte is returned
  EXPECT_EQ(USART_Rx(USART1), 0xA5);
  USART_Tx(USART1, 'W');
  EXPECT_EQ(fakeRegisters::storesTo(txdataReg), std::vector<uint32_t>{'W'});
}
}  // namespace
