// What the tool remembers about a port between runs: when the node on it last
// answered, so that the next run holds its first request until the node reads again.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace port_state {

using WallClock = std::chrono::system_clock;

/// $XDG_RUNTIME_DIR/sigcomp, or /tmp/sigcomp-UID when that is unset.
std::filesystem::path directory();

/// The state file of `port`: its name with '/' and ':' made '_', ".json".
std::filesystem::path fileFor(const std::string& port);

/// When the node on `port` last finished a reply, if a run recorded it.
std::optional<WallClock::time_point> lastReply(const std::string& port);

/// Records the end of a reply; a failure only costs the next run its hold.
void recordReply(const std::string& port, WallClock::time_point at);

}  // namespace port_state
