// What sigcomp-host's exit status says, for scripts.
#pragma once

namespace exit_status {

constexpr int done = 0;
constexpr int error = 1;     ///< usage, file, port, time-out
constexpr int badReply = 2;  ///< the reply breaks the format
constexpr int mismatch = 3;  ///< the reply is not the model's for its request
// 130: interrupted (interrupt::exitStatus)

}  // namespace exit_status
