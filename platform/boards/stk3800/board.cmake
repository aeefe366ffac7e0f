# What the board names before the rest of the build is configured.
# The Cortex-M4F kernels: the chip has the FPU they are written for.
set(SIGCOMP_BOARD_DSP_BACKEND m4f)
