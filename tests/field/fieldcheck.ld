/* The field check links newlib's strtod as its reference, and strtod allocates: this
 * test-only image gets a heap region, so its RAM layout is not the kit's. */
INCLUDE memory.ld
__heap_library_size = 3K;
INCLUDE sections.ld
