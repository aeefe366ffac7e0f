// The one door to the registers of both ARM boards. Their images link
// reg_access_mmio.cpp; the stk3800 host tests link a fake register block instead, so the
// drivers and the core layer (cortex_m.h) run unchanged on a PC.
#pragma once

#include <cstdint>

namespace reg {
uint32_t read(uint32_t address);               ///< one 32-bit load
void write(uint32_t address, uint32_t value);  ///< one 32-bit store
void barrier();           ///< DSB then ISB: later instructions see earlier stores
void waitForInterrupt();  ///< WFI

inline void setBits(uint32_t address, uint32_t bits) {
  write(address, read(address) | bits);
}
inline void clearBits(uint32_t address, uint32_t bits) {
  write(address, read(address) & ~bits);
}
/// Replaces the bits under `mask` with `value` (already shifted into place).
inline void writeField(uint32_t address, uint32_t mask, uint32_t value) {
  write(address, (read(address) & ~mask) | (value & mask));
}
/// Spins until every bit of `bits` reads 0.
inline void waitClear(uint32_t address, uint32_t bits) {
  while ((read(address) & bits) != 0) {
  }
}
/// Spins until every bit of `bits` reads 1.
inline void waitSet(uint32_t address, uint32_t bits) {
  while ((read(address) & bits) != bits) {
  }
}
}  // namespace reg
