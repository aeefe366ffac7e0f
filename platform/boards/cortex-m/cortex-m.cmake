# Start-up pieces shared by the ARM boards, and the rule that links an image.
# A board includes this file, then calls sigcomp_arm_image for each image it ships.
set(SIGCOMP_CORTEX_M_DIR ${CMAKE_CURRENT_LIST_DIR})

# An object library, not an archive: nothing references Reset_Handler or _sbrk by
# name before newlib is searched, so archive members would be dropped.
add_library(sigcomp_cortex_m OBJECT ${SIGCOMP_CORTEX_M_DIR}/startup.cpp
                                    ${SIGCOMP_CORTEX_M_DIR}/faults.cpp
                                    ${SIGCOMP_CORTEX_M_DIR}/reg_access_mmio.cpp)
target_include_directories(sigcomp_cortex_m PUBLIC ${SIGCOMP_CORTEX_M_DIR} ${PROJECT_SOURCE_DIR}/platform/include)

# sigcomp_arm_image(<name> LINKER_SCRIPT <file> OBJECTS <object libs...> LIBS <libs...> SOURCES <files...>)
# Links <name>.elf and writes <name>.map, <name>.bin and <name>.hex beside it.
# Kept where the function finds it when called from another folder (the test images).
set_property(GLOBAL PROPERTY SIGCOMP_CORTEX_M_DIR ${SIGCOMP_CORTEX_M_DIR})
function(sigcomp_arm_image name)
  cmake_parse_arguments(ARG "" "LINKER_SCRIPT" "OBJECTS;LIBS;SOURCES;DEFINITIONS" ${ARGN})
  get_property(SIGCOMP_CORTEX_M_DIR GLOBAL PROPERTY SIGCOMP_CORTEX_M_DIR)
  add_executable(${name}.elf ${ARG_SOURCES})
  target_link_libraries(${name}.elf PRIVATE sigcomp_cortex_m ${ARG_OBJECTS} ${ARG_LIBS})
  target_compile_definitions(${name}.elf PRIVATE ${ARG_DEFINITIONS})
  # Images sit at the top of the build directory: build/<preset>/<name>.elf.
  set_target_properties(${name}.elf PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  target_link_options(${name}.elf PRIVATE
    -nostartfiles --specs=nosys.specs
    -T ${ARG_LINKER_SCRIPT} -L ${SIGCOMP_CORTEX_M_DIR}
    -Wl,-Map=${CMAKE_BINARY_DIR}/${name}.map -Wl,--print-memory-usage)
  set_target_properties(${name}.elf PROPERTIES LINK_DEPENDS
    "${ARG_LINKER_SCRIPT};${SIGCOMP_CORTEX_M_DIR}/memory.ld;${SIGCOMP_CORTEX_M_DIR}/sections.ld")
  add_custom_command(TARGET ${name}.elf POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}.elf> ${CMAKE_BINARY_DIR}/${name}.bin
    COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:${name}.elf> ${CMAKE_BINARY_DIR}/${name}.hex
    VERBATIM)
endfunction()
