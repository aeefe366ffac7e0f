/* The EFM32WG990F256's memories and the one RAM layout of every ARM image: the emulated
 * images put static data, heap and stack at the kit's addresses, so a memory fault shows
 * up in emulation where it would on the kit. Each board's script INCLUDEs this, then
 * sections.ld, which lays the regions out and checks them. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 256K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 32K
}

/* RAM from the bottom: static data (work arrays, rings, the filter slot) padded to this
 * fixed size, so the heap starts at the same address in every image. */
__static_region_size = 26K;

/* The C library's heap, capped here by _sbrk: newlib's strtod keeps the big-number
 * blocks it once needed for good, up to about 1.9 KB after fields near the float limits.
 * Nothing of ours uses the heap. Set it to 0 once the intake needs no heap: the link
 * then fails if malloc is still linked. */
__heap_library_size = 3K;

/* The stack has the rest of RAM up to the top; at least this much (it needs well under
 * 1 KB). */
__stack_reserve_size = 2K;
