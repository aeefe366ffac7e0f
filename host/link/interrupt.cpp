#include "interrupt.h"

#include <unistd.h>

#include <csignal>
#include <cstring>
#include <initializer_list>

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
    "interrupted again: stopped in the middle of a request. The node drops the part it got once "
    "its line has been quiet for its request time-out, and reads afresh after that; the next "
    "send on this port waits for it\n";

namespace {

void say(const char* text) {
  // write(2) is what a signal handler may call; a short write only shortens the message.
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, text, std::strlen(text));
}

extern "C" void onInterrupt(int) {
  count = count + 1;
  if (open == 0) {
    // The exchange stops within 100 ms and closes what it writes (JSON, CSV, log).
    if (count == 1) say(betweenRequests);
    return;
  }
  if (count == 1) say(finishing);
}

}  // namespace

void install() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

void requestOpen(bool isOpen) {
  open = isOpen ? 1 : 0;
}

bool pending() {
  return count > 0;
}

bool stopNow() {
  return count > 1 || (count > 0 && open == 0);
}

bool stoppedInRequest() {
  return open != 0;
}

}  // namespace interrupt
