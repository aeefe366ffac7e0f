// The module's entry point: its types, constants and functions.
#include "arguments.h"
#include "evaluate_binding.h"
#include "evaluate_many_source.h"
#include "link_binding.h"
#include "receiving.h"
#include "replies.h"

PYBIND11_MODULE(sigcomp, m) {
  namespace py = pybind11;
  m.doc() =
      "The sigcomp node's own C++ code on NumPy arrays: the wire request and reply, the "
      "node's model (bit for bit what the node sends), the rebuild of a block from its "
      "coefficients, the figures of a record, and a real node over a serial port or TCP.";
  m.attr("__version__") = SIGCOMP_VERSION;
  sigcomp_py::createTypes(m);
  m.attr("MAX_SAMPLES") = wire::maxSamples;
  m.attr("COEFFICIENTS") = wire::coefficientCount;
  py::dict levels;
  for (const wire::Level& level : wire::levels)
    levels[level.name] = py::slice(level.first, level.first + level.count, 1);
  m.attr("LEVELS") = levels;
  sigcomp_py::bindReplies(m);
  sigcomp_py::bindFigureTypes(m);
  sigcomp_py::bindReceiving(m);
  sigcomp_py::bindEvaluate(m);
  sigcomp_py::bindLink(m);
  // evaluate_many and its cluster tasks, in Python: they drive dask, which is Python.
  const py::module_ builtins = py::module_::import("builtins");
  builtins.attr("exec")(
      builtins.attr("compile")(evaluateManySource, "<sigcomp evaluate_many.py>", "exec"),
      m.attr("__dict__"));
}
