// The platform seam: every chip, kit and board call the firmware makes.
// One implementation per board (platform/boards/<board>/), chosen by the CMake preset.
// Names follow the vendor library the firmware was written against; the bodies are ours.
#pragma once

#include <cstdint>

// ---- chip and core --------------------------------------------------------
void CHIP_Init();   ///< chip-revision fix-ups; called before anything else
void SystemInit();  ///< full access to the FPU; touches no clock, pin or USART

// ---- clocks ---------------------------------------------------------------
enum CMU_Clock_TypeDef : uint8_t { cmuClock_CORE, cmuClock_HFPER, cmuClock_GPIO, cmuClock_USART1 };
void CMU_ClockEnable(CMU_Clock_TypeDef clock, bool enable);  ///< starts (or stops) one clock
uint32_t CMU_ClockFreqGet(CMU_Clock_TypeDef clock);          ///< current frequency in Hz

// ---- GPIO -----------------------------------------------------------------
enum GPIO_Port_TypeDef : uint8_t {
  gpioPortA,
  gpioPortB,
  gpioPortC,
  gpioPortD,
  gpioPortE,
  gpioPortF
};
enum GPIO_Mode_TypeDef : uint8_t {
  gpioModeDisabled = 0,
  gpioModeInput = 1,
  gpioModeInputPull = 2,  ///< input with a pull resistor towards `out`
  gpioModePushPull = 4
};
/// Sets the mode of one pin; `out` is the level driven, for a plain input the filter
/// choice, for a pulled input the pull's direction (1 up, 0 down).
void GPIO_PinModeSet(GPIO_Port_TypeDef port, unsigned pin, GPIO_Mode_TypeDef mode, unsigned out);

// ---- USART ----------------------------------------------------------------
struct USART_TypeDef;                ///< a USART register block; opaque to the firmware
extern USART_TypeDef* const USART1;  ///< the host link

enum USART_Enable_TypeDef : uint8_t { usartDisable, usartEnableRx, usartEnableTx, usartEnable };
enum USART_OVS_TypeDef : uint8_t { usartOVS16, usartOVS8, usartOVS6, usartOVS4 };
enum USART_Databits_TypeDef : uint8_t { usartDatabits8 = 8 };
enum USART_Parity_TypeDef : uint8_t { usartNoParity, usartEvenParity, usartOddParity };
enum USART_Stopbits_TypeDef : uint8_t { usartStopbits1 = 1 };
enum USART_PrsRxCh_TypeDef : uint8_t { usartPrsRxCh0 };

struct USART_InitAsync_TypeDef {
  USART_Enable_TypeDef enable;
  uint32_t refFreq;  ///< 0: derive the divider from the peripheral clock at the time of the call
  uint32_t baudrate;
  USART_OVS_TypeDef oversampling;
  USART_Databits_TypeDef databits;
  USART_Parity_TypeDef parity;
  USART_Stopbits_TypeDef stopbits;
  bool mvdis;
  bool prsRxEnable;
  USART_PrsRxCh_TypeDef prsRxCh;
};

/// USART interrupt flag values used with IF/IEN/IFC.
constexpr uint32_t USART_IF_TXBL = 0x2;     ///< set while the transmit buffer can take a byte
constexpr uint32_t USART_IF_RXDATAV = 0x4;  ///< set while a received byte is waiting
constexpr uint32_t USART_IF_RXOF =
    0x10;  ///< latched: a byte came while the receive buffer was full
constexpr uint32_t USART_IF_PERR = 0x100;  ///< latched: a byte came with a parity error
constexpr uint32_t USART_IF_FERR = 0x200;  ///< latched: a byte came without its stop bit

/// Frame format and baud rate; receiver and transmitter stay off unless `enable` says so.
void USART_InitAsync(USART_TypeDef* usart, const USART_InitAsync_TypeDef* init);
/// Receiver and transmitter on or off.
void USART_Enable(USART_TypeDef* usart, USART_Enable_TypeDef enable);
/// Waits for a received byte and takes it.
uint8_t USART_Rx(USART_TypeDef* usart);
/// Waits for room in the transmit buffer, then writes the byte.
void USART_Tx(USART_TypeDef* usart, uint8_t data);
void USART_IntClear(USART_TypeDef* usart, uint32_t flags);    ///< IFC = flags
void USART_IntEnable(USART_TypeDef* usart, uint32_t flags);   ///< IEN |= flags
void USART_IntDisable(USART_TypeDef* usart, uint32_t flags);  ///< IEN &= ~flags
uint32_t USART_IntGet(USART_TypeDef* usart);  ///< the IF register, line-error flags included
/// ROUTE = route: pin enables and pin location.
void USART_RouteWrite(USART_TypeDef* usart, uint32_t route);

// ---- NVIC and SysTick -----------------------------------------------------
enum IRQn_Type : uint8_t { USART1_RX_IRQn = 15, USART1_TX_IRQn = 16 };
void NVIC_ClearPendingIRQ(IRQn_Type irq);  ///< drops a stale pending request
void NVIC_EnableIRQ(IRQn_Type irq);        ///< lets the interrupt line reach the core
/// Starts the tick: interrupt every `ticks` core cycles at the lowest priority.
/// Returns 0 on success, 1 (starting nothing) when ticks - 1 exceeds 0xFFFFFF.
uint32_t SysTick_Config(uint32_t ticks);

// ---- energy modes ---------------------------------------------------------
void EMU_EnterEM1();  ///< sleeps until the next interrupt of any source

// ---- kit: segment display and LEDs -----------------------------------------
void SegmentLCD_Init(bool useBoost);      ///< display driven, blank afterwards
void SegmentLCD_AllOn();                  ///< every segment lit
void SegmentLCD_AllOff();                 ///< every segment dark
void SegmentLCD_Write(const char* text);  ///< text field shows `text` from the left, rest blank
void BSP_LedsInit();                      ///< both user LED pins are outputs
int BSP_LedSet(int ledNo);                ///< lights one LED; 0 on success

// ---- board hook -----------------------------------------------------------
/// What a busy-wait is waiting for.
enum class BoardWait : uint8_t { serialRx, serialTx, delay, halted };
/// Called once per spin of every busy-wait. Empty on hardware; the sim board
/// advances its simulated hardware here (and ends a run when nothing can change).
void boardWaitSpin(BoardWait reason);
