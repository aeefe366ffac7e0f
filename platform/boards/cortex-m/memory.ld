/* The EFM32WG990F256's memories; both ARM boards use them so that a heap or stack
 * problem shows up in emulation before it shows up on the kit. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 256K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 32K
}

/* Below the stack pointer the heap may not grow into. */
__stack_reserve_size = 2048;
/* The largest heap object, one FIR filter object (12 + 1125 * 4 + 4 bytes), plus
 * malloc's chunk header and alignment. */
__heap_object_max = 4544;
