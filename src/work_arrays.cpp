#include "work_arrays.h"

// Static storage: zero before the cycle first runs.
Workspace nodeWorkspace;
