/* Output sections shared by the ARM boards. The board's script defines MEMORY
 * (FLASH, RAM), __stack_reserve_size and __heap_object_max, then INCLUDEs this. */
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

  __heap_start = __bss_end;
  end = __heap_start;
  __stack_top = ORIGIN(RAM) + LENGTH(RAM);
  __ram_static_size = __bss_end - ORIGIN(RAM);

  /* newlib's strtod keeps the big-number blocks it once needed on the heap for good:
   * up to about 1.9 KB after sample fields near the double subnormal range. */
  __heap_library_max = 2048;

  ASSERT(__heap_start + __heap_library_max + __heap_object_max + __stack_reserve_size <= __stack_top,
         "static data + library heap blocks + largest heap object + stack reserve do not fit in RAM")

}
