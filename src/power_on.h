// The firmware's static state as a freshly started node has it: for the sim board's runs,
// which start the node many times in one process. The ARM images get this from start-up.
#pragma once

/// Zeroes the node's workspace, both serial rings and the tick.
void nodePowerOnReset();
