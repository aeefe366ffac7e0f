// The platform calls uartSetup makes, in order, as the sim board logs them.
#pragma once

#include <string>
#include <vector>

inline const std::vector<std::string> uartSetupCalls = {
    "CMU_ClockEnable(GPIO,1)",
    "GPIO_PinModeSet(D,0,4,1)",
    "GPIO_PinModeSet(D,1,2,1)",  // pulled up to the idle level
    // One entry, split only for the line length.
    // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
    "USART_InitAsync(enable=0,refFreq=0,baudrate=115200,oversampling=0,databits=8,parity=0,"
    "stopbits=1,mvdis=0,prsRxEnable=0,prsRxCh=0)",
    "USART_Enable(0)",  // the board's own step inside USART_InitAsync
    "USART_IntClear(0x1FF9)",
    "USART_IntEnable(4)",
    "NVIC_ClearPendingIRQ(15)",
    "NVIC_ClearPendingIRQ(16)",
    "NVIC_EnableIRQ(15)",
    "NVIC_EnableIRQ(16)",
    "USART_RouteWrite(0x103)",
    "USART_Enable(3)",
};
