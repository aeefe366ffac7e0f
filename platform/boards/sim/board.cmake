# What the board names before the rest of the build is configured.
# The SIMD lanes: the host model answers whole databases on this board. A host that is
# not x86-64 configures with -DSIGCOMP_DSP_BACKEND=portable.
set(SIGCOMP_BOARD_DSP_BACKEND x86-64-lanes)
