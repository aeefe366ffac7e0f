// How the node stops for good, and the texts its display shows: a leaf below the
// node's cycle and the stages, so a stage can fail without reaching back up into it.
#pragma once

/// Stops the node for good: spins until reset. Used for set-up failures.
[[noreturn]] void nodeHalt();

/// Shows `text` on the display and stops the node: a fault a person must see.
[[noreturn]] void nodeFail(const char* text);

/// Texts the display shows.
inline constexpr const char* textWaiting = "WAITING";
inline constexpr const char* textWorking = "WORKING";
inline constexpr const char* textEnd = "END";
/// A request was dropped (bytes lost or in error, or the line fell quiet mid-request):
/// resynchronising.
inline constexpr const char* textLostInput = "LOST";
inline constexpr const char* textNoMemory = "NOMEM";  ///< a filter object could not be allocated
