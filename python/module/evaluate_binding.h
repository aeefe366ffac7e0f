// sigcomp.evaluate and what it returns.
#pragma once

#include "arguments.h"

namespace sigcomp_py {

void bindEvaluate(py::module_& m);

}  // namespace sigcomp_py
