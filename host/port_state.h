// What the tool remembers about a port between runs: when the line was last busy and
// whether the node was left in step, so that the next run holds its first request
// until the node reads again.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace port_state {

using WallClock = std::chrono::system_clock;

struct State {
  WallClock::time_point at;  ///< end of the last reply, or the last byte either way
  bool inStep = true;        ///< false: the last exchange failed or was cut off
};

/// $XDG_RUNTIME_DIR/sigcomp, or /tmp/sigcomp-UID when that is unset.
std::filesystem::path directory();

/// The state file of `port`: its name with '/' and ':' made '_', ".json".
std::filesystem::path fileFor(const std::string& port);

/// What the last run on `port` recorded, if anything.
std::optional<State> load(const std::string& port);

/// Records `state`; a failure only costs the next run its hold.
void save(const std::string& port, const State& state);

}  // namespace port_state
