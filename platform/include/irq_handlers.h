// Interrupt handlers the firmware provides and each board places in its vector table.
#pragma once

extern "C" {
void SysTick_Handler();
void USART1_RX_IRQHandler();
void USART1_TX_IRQHandler();
}
