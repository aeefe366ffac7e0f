// The node's start-up sequence and endless acquire-process-reply cycle.
#pragma once

#include "halt.h"

/// Brings the node up in its fixed order and runs the cycle for ever.
[[noreturn]] void nodeMain();
