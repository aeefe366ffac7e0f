// The receiving side's bindings: the rebuild, the figures and the evaluation of a record.
#pragma once

#include "arguments.h"

namespace sigcomp_py {

void bindFigureTypes(py::module_& m);
void bindReceiving(py::module_& m);

}  // namespace sigcomp_py
