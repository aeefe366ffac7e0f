// The node's start-up sequence and endless acquire-process-reply cycle.
#pragma once

/// Brings the node up in its fixed order and runs the cycle for ever.
[[noreturn]] void nodeMain();

/// Stops the node for good: spins until reset. Used for set-up failures.
[[noreturn]] void nodeHalt();

/// Shows `text` on the display and stops the node: a fault a person must see.
[[noreturn]] void nodeFail(const char* text);

/// Texts the display shows.
inline constexpr const char* textWaiting = "WAITING";
inline constexpr const char* textWorking = "WORKING";
inline constexpr const char* textEnd = "END";
inline constexpr const char* textLostInput = "LOST";  ///< bytes were dropped: resynchronising
inline constexpr const char* textNoMemory = "NOMEM";  ///< a filter object could not be allocated
