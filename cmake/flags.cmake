# Flags every build shares. -ffp-contract=off keeps each product and sum rounded on its
# own: without it GCC fuses a*b+c into an FMA and the outputs are no longer bit-exact.
add_compile_options(-ffp-contract=off -fno-fast-math -Wall -Wextra -Wshadow)
if(SIGCOMP_WERROR)
  add_compile_options(-Werror)
endif()

if(SIGCOMP_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

if(CMAKE_CROSSCOMPILING)
  # Firmware images: no exceptions, no RTTI, sections for --gc-sections.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions> $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>
                      $<$<COMPILE_LANGUAGE:CXX>:-fno-threadsafe-statics> -ffunction-sections -fdata-sections)
endif()
