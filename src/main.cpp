// Entry point of the ARM images; the sim board and the host tool call nodeMain themselves.
#include "node.h"

int main() {
  nodeMain();
}
