// Ctrl-C while a request is on the line: a node that got half a request is out of
// step, so the first interrupt lets the request finish and its reply drain; a
// second one stops at once, and says what that leaves.
#pragma once

namespace interrupt {

/// Exit status after an interrupt (128 + SIGINT).
constexpr int exitStatus = 130;

/// Installs the handler for SIGINT, and for SIGTERM and SIGHUP (a closed terminal),
/// which are taken as Ctrl-C. It never exits by itself: the exchange checks stopNow.
void install();

/// Marks the span from the first byte of a request until its reply is read: an
/// interrupt outside it exits at once, since the node is then in step.
void requestOpen(bool open);

/// Whether a first interrupt has come during a request.
bool pending();

/// Whether to stop at once: an interrupt while no request is open (nothing of one on the
/// line), or a second one during a request; stoppedMessage says what the latter leaves.
bool stopNow();
/// Whether a request was open when the tool stopped.
bool stoppedInRequest();
extern const char* const stoppedMessage;

}  // namespace interrupt
