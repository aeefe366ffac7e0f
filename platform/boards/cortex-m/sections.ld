/* Output sections shared by the ARM boards, and the RAM layout memory.ld states. The
 * board's script INCLUDEs memory.ld, then this. */
ENTRY(Reset_Handler)

SECTIONS
{
  .text :
  {
    KEEP(*(.vectors))
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > FLASH

  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
  .ARM.exidx :
  {
    __exidx_start = .;
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
  } > FLASH

  .init_array :
  {
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  } > FLASH

  .data :
  {
    . = ALIGN(4);
    __data_start = .;
    *(.data .data.*)
    . = ALIGN(4);
    __data_end = .;
  } > RAM AT > FLASH
  __data_load = LOADADDR(.data);

  .bss (NOLOAD) :
  {
    . = ALIGN(4);
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(8);
    __bss_end = .;
  } > RAM

  __ram_static_size = __bss_end - ORIGIN(RAM);

  /* The library heap begins where the fixed static region ends, whatever the image's own
   * static data are; MAX keeps the link going to the assertion below if they are more. */
  .heap (NOLOAD) :
  {
    . = MAX(., ORIGIN(RAM) + __static_region_size);
    __heap_start = .;
    . += __heap_library_size;
    __heap_end = .;
  } > RAM
  end = __heap_start;
  __stack_top = ORIGIN(RAM) + LENGTH(RAM);

  ASSERT(__ram_static_size <= __static_region_size,
         "static data do not fit in their fixed region (__static_region_size, memory.ld)")
  ASSERT(__heap_start == ORIGIN(RAM) + __static_region_size && __heap_start % 8 == 0,
         "the heap must start right after the fixed static region, 8-byte aligned")
  ASSERT(__static_region_size + __heap_library_size + __stack_reserve_size <= LENGTH(RAM),
         "static region + library heap region + stack reserve do not fit in RAM")
  ASSERT(__heap_library_size > 0 || !DEFINED(_malloc_r),
         "the library heap region is 0 but malloc is linked")

}
