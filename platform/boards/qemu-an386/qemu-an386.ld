/* mps2-an386 image: the chip's memories, so budgets match the kit. */
INCLUDE memory.ld
INCLUDE sections.ld
