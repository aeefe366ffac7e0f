/* EFM32WG990F256: 256 KB flash at 0, 32 KB RAM at 0x20000000. Static data sit at the
 * bottom of RAM, the heap follows them, the stack grows down from the top. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 256K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 32K
}

/* Kept free below the stack pointer; the stack itself needs well under 1 KB. */
__stack_reserve_size = 2048;
/* The largest heap object, one FIR filter object (12 + 1125 * 4 + 4 bytes), plus newlib
 * nano's chunk header and alignment padding. */
__heap_object_max = 12 + 1125 * 4 + 4 + 28;

INCLUDE sections.ld

/* The core fetches the stack pointer and reset address from the first two words; the
 * RAM budget itself is checked in sections.ld. */
ASSERT(vectorTable == ORIGIN(FLASH), "the vector table must be the first thing in flash")
ASSERT(__stack_top == 0x20008000, "the initial stack pointer must be the top of RAM")
