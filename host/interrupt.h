// Ctrl-C while a request is on the line: a node that got half a request is out of
// step, so the first interrupt lets the request finish and its reply drain; a
// second one stops at once, and says what that leaves.
#pragma once

namespace interrupt {

/// Exit status after an interrupt (128 + SIGINT).
constexpr int exitStatus = 130;

/// Installs the SIGINT handler.
void install();

/// Marks the span from the first byte of a request until its reply is read: an
/// interrupt outside it exits at once, since the node is then in step.
void requestOpen(bool open);

/// Whether a first interrupt has come during a request.
bool pending();

/// Whether a second one has: stop at once, then say so with stoppedMessage.
bool stopNow();
extern const char* const stoppedMessage;

}  // namespace interrupt
