# Register-level drivers of the stk3800 board, shared by the image and the host tests.
# The register access implementation (platform/boards/cortex-m/reg_access.h) is not in
# this list: each user links its own.
set(SIGCOMP_STK3800_DRIVER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/core.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cmu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gpio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usart.cpp
  ${CMAKE_CURRENT_LIST_DIR}/leds.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lcd_glass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/segment_lcd.cpp)
set(SIGCOMP_STK3800_DIR ${CMAKE_CURRENT_LIST_DIR})
