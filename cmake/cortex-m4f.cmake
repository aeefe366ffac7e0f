# Cortex-M4 with the single-precision FPU, hard-float calling convention.
set(SIGCOMP_CPU_FLAGS "-mcpu=cortex-m4 -mthumb -mfpu=fpv4-sp-d16 -mfloat-abi=hard")
set(CMAKE_C_FLAGS_INIT "${SIGCOMP_CPU_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${SIGCOMP_CPU_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${SIGCOMP_CPU_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${SIGCOMP_CPU_FLAGS} --specs=nano.specs -Wl,--gc-sections")
