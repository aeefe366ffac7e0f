#include "interrupt.h"

#include <unistd.h>

#include <csignal>
#include <cstring>

namespace interrupt {
namespace {

volatile std::sig_atomic_t count = 0;
volatile std::sig_atomic_t open = 0;

constexpr const char* betweenRequests =
    "\ninterrupted: no request was on the line, the node is in step\n";
constexpr const char* finishing =
    "\ninterrupted: finishing the request at the line rate and reading its reply, so the node "
    "stays in step (Ctrl-C again to quit at once)\n";
}  // namespace

const char* const stoppedMessage =
    "interrupted again: stopped in the middle of a request. The node is now out of step until "
    "it recovers: it may take the next request's bytes as the rest of this one; the next send "
    "then fails (no reply, or a reply that does not belong to its request), after which the node "
    "reads again once the line has been quiet for 0.5 s\n";

namespace {

void say(const char* text) {
  // write(2) is what a signal handler may call; a short write only shortens the message.
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, text, std::strlen(text));
}

extern "C" void onInterrupt(int) {
  count = count + 1;
  if (open == 0) {
    say(betweenRequests);
    ::_exit(exitStatus);
  }
  // A second one is acted on by the exchange within a few milliseconds, so what the
  // log holds is written out first.
  if (count == 1) say(finishing);
}

}  // namespace

void install() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
}

void requestOpen(bool isOpen) {
  open = isOpen ? 1 : 0;
}

bool pending() {
  return count > 0;
}

bool stopNow() {
  return count > 1;
}

}  // namespace interrupt
