// sigcomp.Link: a real node, through sigcomp-host send's exchange.
#pragma once

#include "arguments.h"

namespace sigcomp_py {

void bindLink(py::module_& m);

}  // namespace sigcomp_py
