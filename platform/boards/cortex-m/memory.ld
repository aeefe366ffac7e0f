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

/* The heap region, capped by _sbrk. Nothing uses a heap: the filter objects live in a
 * static slot and the intake converts fields itself. At 0 the link fails if malloc is
 * linked at all, so no input can make an allocation fail. */
__heap_library_size = 0;

/* The stack has the rest of RAM up to the top; at least this much (it needs well under
 * 1 KB). */
__stack_reserve_size = 2K;
