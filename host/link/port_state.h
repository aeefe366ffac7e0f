// What the tool remembers about a port between runs: when the line was last busy, how
// the last exchange ended and what the node holds as input, so that the next run holds
// its first request until the node reads again and can verify a short request.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace port_state {

using WallClock = std::chrono::system_clock;

enum class Phase {
  replied,    ///< the last reply was read and found good: the node is in step
  failed,     ///< the last exchange failed: the node may have lost bytes
  inRequest,  ///< a request was going out and the run ended before its reply (killed)
};

struct State {
  /// The end of the last reply; the last byte either way after a failure; for inRequest
  /// when the request's last byte would have gone out.
  WallClock::time_point at;
  Phase phase = Phase::replied;
  bool answered = false;     ///< a node has answered on this port before
  std::vector<float> input;  ///< the node's whole input when known, else empty
};

/// $XDG_RUNTIME_DIR/sigcomp, or /tmp/sigcomp-UID when that is unset.
std::filesystem::path directory();

/// The device behind `port`, however it is spelled: for a device its resolved path and
/// device number, for tcp:/socket:// the host in lower case without brackets and the
/// port as a number. The name itself when a device does not exist.
std::string identity(const std::string& port);

/// The state file of `port`: its identity made a file name, ".json".
std::filesystem::path fileFor(const std::string& port);

/// What the last run on `port` recorded, if anything.
std::optional<State> load(const std::string& port);

/// Records `state`; a failure only costs the next run its hold.
void save(const std::string& port, const State& state);

}  // namespace port_state
