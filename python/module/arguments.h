// What every binding of the module shares: turning Python arguments into the host
// library's types with the documented exceptions, and the module's own exception types.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "wire.h"

namespace sigcomp_py {

namespace py = pybind11;

/// The module's exception and warning types, created once at import.
struct Types {
  py::object error;           ///< sigcomp.Error, the base of the others
  py::object replyError;      ///< a reply breaks the format: .offset, .length
  py::object linkError;       ///< port, line, time-out (also an OSError)
  py::object mismatchError;   ///< a node's reply is not the model's
  py::object recordError;     ///< a record file that cannot be read
  py::object inexactWarning;  ///< a sample the 9-character field cannot carry exactly
  py::object toolWarning;     ///< the tool's other warnings
};
Types& types();
void createTypes(py::module_& m);

/// Raises `type(message)`, with the attributes given set on the instance.
[[noreturn]] void raise(const py::object& type, const std::string& message,
                        const py::dict& attributes = {});
/// Raises sigcomp.ReplyError for `fault` in `bytes`: the tool's description of it, and
/// the fault's offset and length.
[[noreturn]] void raiseReplyFault(std::span<const uint8_t> bytes, const wire::Fault& fault);

/// A Python warning of `category`; turns into the exception when warnings are errors.
void warn(const py::object& category, const std::string& message);

/// A signal for one request: a 1-D float32 or float64 array (or what numpy.asarray makes
/// one of) of 1 to `most` samples, each finite in single precision unless
/// `allowNonfinite`. TypeError for another dtype, ValueError for the rest, naming `what`.
std::vector<double> signalSamples(const py::handle& samples, bool allowNonfinite, std::size_t most,
                                  const char* what);
/// A 1-D float32 or float64 array of exactly `count` values (no check of their values).
std::vector<double> fixedSamples(const py::handle& values, std::size_t count, const char* what);

/// Bytes from bytes, bytearray, memoryview or any contiguous buffer of bytes.
std::vector<uint8_t> bytesFrom(const py::handle& data, const char* what);
py::bytes toBytes(std::span<const uint8_t> bytes);

template <typename T>
py::array_t<T> toArray(const std::vector<T>& values) {
  py::array_t<T> out(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), out.mutable_data());
  return out;
}

/// The warning the tool gives for the samples at `inexact`, or "" when none.
std::string inexactText(std::span<const double> samples, std::span<const std::size_t> inexact,
                        const std::string& name);

}  // namespace sigcomp_py
