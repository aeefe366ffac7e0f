// Fake register block for the stk3800 drivers: a memory of 32-bit registers with the chip's
// reset values, a log of every store, and the few side effects the drivers wait on (and
// the priority bits the chip leaves out).
#pragma once

#include <cstdint>
#include <vector>

namespace fakeRegisters {
/// One store, or a barrier / WFI (address 0 and the kind says which).
struct Event {
  enum Kind : uint8_t { store, barrier, waitForInterrupt } kind;
  uint32_t address;
  uint32_t value;
};

void reset();                    ///< reset values back, log emptied, a crystal that starts
void failCrystal();              ///< the high-frequency crystal never reports ready
uint32_t get(uint32_t address);  ///< current content, without logging
void set(uint32_t address, uint32_t value);        ///< preset a register, without logging
const std::vector<Event>& events();                ///< everything since reset(), in order
std::vector<uint32_t> storesTo(uint32_t address);  ///< values stored to one register, in order
/// Position in events() of the first store to `address` (events().size() when none).
std::size_t firstStore(uint32_t address);
}  // namespace fakeRegisters
