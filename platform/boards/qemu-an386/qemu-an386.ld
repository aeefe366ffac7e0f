/* mps2-an386 image: the chip's memories and the kit's RAM layout (memory.ld), so heap
 * and stack sit at the kit's addresses. */
INCLUDE memory.ld
INCLUDE sections.ld
