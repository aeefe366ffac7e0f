/* EFM32WG990F256 on the STK3800: the chip's memories and RAM layout are the shared ones,
 * so the emulated images have this image's layout. */
INCLUDE memory.ld
INCLUDE sections.ld

/* The core fetches the stack pointer and reset address from the first two words; the
 * RAM budget itself is checked in sections.ld. */
ASSERT(vectorTable == ORIGIN(FLASH), "the vector table must be the first thing in flash")
ASSERT(__stack_top == 0x20008000, "the initial stack pointer must be the top of RAM")
