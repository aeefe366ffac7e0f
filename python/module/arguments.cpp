#include "arguments.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>

namespace sigcomp_py {

Types& types() {
  // Never destroyed: the interpreter may be gone when static destructors run.
  static auto* made = new Types;
  return *made;
}

namespace {

py::object newType(py::module_& m, const char* name, const char* doc, py::handle bases) {
  const std::string qualified = std::string("sigcomp.") + name;
  PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases.ptr(), nullptr);
  if (type == nullptr) throw py::error_already_set();
  py::object object = py::reinterpret_steal<py::object>(type);
  m.attr(name) = object;
  return object;
}

py::array asArray(const py::handle& values, const char* what) {
  py::array array = py::module_::import("numpy").attr("asarray")(values);
  const py::dtype dtype = array.dtype();
  if (dtype.kind() != 'f' || (dtype.itemsize() != 4 && dtype.itemsize() != 8)) {
    raise(py::reinterpret_borrow<py::object>(PyExc_TypeError),
          fmt::format("{}: expected float32 or float64 values, got dtype {} (convert with "
                      ".astype(numpy.float64))",
                      what, dtype.attr("name").cast<std::string>()));
  }
  if (array.ndim() != 1) {
    raise(py::reinterpret_borrow<py::object>(PyExc_ValueError),
          fmt::format("{}: expected a 1-D array, got {} dimension{} (shape {})", what, array.ndim(),
                      array.ndim() == 1 ? "" : "s",
                      py::str(py::object(array.attr("shape"))).cast<std::string>()));
  }
  return array;
}

std::vector<double> asDoubles(const py::array& array) {
  // float32 to double is exact, so the request is built from the very values given.
  auto values = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(array);
  if (!values) throw py::error_already_set();
  return {values.data(), values.data() + values.size()};
}

const char* nonfinite(double value) {
  if (std::isnan(value)) return "not a number";
  if (std::isinf(value)) return "an infinity";
  if (!std::isfinite(wire::formatSample(value).stored))
    return "beyond single precision: the node reads it as an infinity";
  return nullptr;
}

}  // namespace

void createTypes(py::module_& m) {
  Types& t = types();
  t.error = newType(m, "Error", "Base of the errors sigcomp raises about replies and links.",
                    PyExc_Exception);
  t.replyError = newType(m, "ReplyError",
                         "A reply breaks the wire format. `offset` is the first byte concerned, "
                         "`length` the bytes concerned (0: a byte is missing).",
                         py::make_tuple(t.error, py::handle(PyExc_ValueError)));
  t.linkError = newType(m, "LinkError",
                        "A port that cannot be opened, a line that closes, a reply that does not "
                        "come within the time-out, or a model that cannot answer.",
                        py::make_tuple(t.error, py::handle(PyExc_OSError)));
  t.mismatchError = newType(m, "MismatchError",
                            "A node's reply is not the model's for its request: the node is out "
                            "of step or broken.",
                            t.error);
  t.recordError = newType(m, "RecordError",
                          "A record file that cannot be read: missing, of a format not read, "
                          "damaged, or with an unknown channel.",
                          t.error);
  t.inexactWarning = newType(m, "InexactSampleWarning",
                             "A sample a 9-character request field cannot carry exactly in "
                             "single precision: the node works on the value the message names.",
                             PyExc_UserWarning);
  t.toolWarning = newType(m, "ToolWarning",
                          "What sigcomp-host warns of besides inexact samples, e.g. a short "
                          "request whose reply cannot be verified.",
                          PyExc_UserWarning);
}

void raise(const py::object& type, const std::string& message, const py::dict& attributes) {
  py::object instance = type(message);
  for (const auto& [key, value] : attributes) py::setattr(instance, key, value);
  PyErr_SetObject(type.ptr(), instance.ptr());
  throw py::error_already_set();
}

void raiseReplyFault(std::span<const uint8_t> bytes, const wire::Fault& fault) {
  std::string text = wire::describeFault(bytes, fault);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  py::dict attributes;
  attributes["offset"] = fault.offset;
  attributes["length"] = fault.length;
  attributes["fault"] = fault.message;
  raise(types().replyError, text, attributes);
}

void warn(const py::object& category, const std::string& message) {
  if (PyErr_WarnEx(category.ptr(), message.c_str(), 1) != 0) throw py::error_already_set();
}

std::vector<double> signalSamples(const py::handle& samples, bool allowNonfinite, std::size_t most,
                                  const char* what) {
  const py::array array = asArray(samples, what);
  const auto count = static_cast<std::size_t>(array.size());
  const py::object valueError = py::reinterpret_borrow<py::object>(PyExc_ValueError);
  if (count == 0) raise(valueError, fmt::format("{}: no samples", what));
  if (count > most) {
    raise(valueError,
          fmt::format("{}: {} samples, a request holds at most {}: cut the signal into blocks of "
                      "at most {} samples and send each",
                      what, count, most, most));
  }
  std::vector<double> values = asDoubles(array);
  if (!allowNonfinite) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (const char* why = nonfinite(values[i])) {
        raise(valueError,
              fmt::format("{}: sample {} ({}) is {}: the node takes it, but its reply then says "
                          "nothing about the signal (allow_nonfinite=True sends it anyway)",
                          what, i, values[i], why));
      }
    }
  }
  return values;
}

std::vector<double> fixedSamples(const py::handle& values, std::size_t count, const char* what) {
  const py::array array = asArray(values, what);
  if (static_cast<std::size_t>(array.size()) != count) {
    raise(py::reinterpret_borrow<py::object>(PyExc_ValueError),
          fmt::format("{}: expected {} values, got {}", what, count, array.size()));
  }
  return asDoubles(array);
}

std::vector<uint8_t> bytesFrom(const py::handle& data, const char* what) {
  if (PyUnicode_Check(data.ptr())) {
    raise(
        py::reinterpret_borrow<py::object>(PyExc_TypeError),
        fmt::format("{}: expected bytes, got str (encode it, e.g. text.encode(\"ascii\"))", what));
  }
  if (!PyObject_CheckBuffer(data.ptr())) {
    raise(py::reinterpret_borrow<py::object>(PyExc_TypeError),
          fmt::format("{}: expected bytes, bytearray or memoryview, got {}", what,
                      py::type::handle_of(data).attr("__name__").cast<std::string>()));
  }
  Py_buffer view;
  if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_FORMAT | PyBUF_C_CONTIGUOUS) != 0)
    throw py::error_already_set();
  // An array of wider items would otherwise be taken for its raw bytes.
  const std::string format = view.format != nullptr ? view.format : "B";
  if (view.itemsize != 1 || (format != "B" && format != "b" && format != "c")) {
    PyBuffer_Release(&view);
    raise(py::reinterpret_borrow<py::object>(PyExc_TypeError),
          fmt::format("{}: expected bytes, got a buffer of items \"{}\" ({} bytes each)", what,
                      format, view.itemsize));
  }
  const auto* first = static_cast<const uint8_t*>(view.buf);
  std::vector<uint8_t> bytes(first, first + view.len);
  PyBuffer_Release(&view);
  return bytes;
}

py::bytes toBytes(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string inexactText(std::span<const double> samples, std::span<const std::size_t> inexact,
                        const std::string& name) {
  if (inexact.empty()) return "";
  std::string out = fmt::format(
      "{}: {} sample{} not reproduced exactly in single precision by a {}-character field:", name,
      inexact.size(), inexact.size() == 1 ? " is" : "s are", wire::sampleFieldLength);
  constexpr std::size_t shown = 5;
  for (std::size_t k = 0; k < std::min(inexact.size(), shown); ++k) {
    const std::size_t i = inexact[k];
    const wire::SampleField field = wire::formatSample(samples[i]);
    out += fmt::format("\n  sample {}: {} is sent as \"{}\", which the node reads as {}", i,
                       samples[i], std::string(field.text.begin(), field.text.end()), field.stored);
  }
  if (inexact.size() > shown) out += "\n  ...";
  return out;
}

}  // namespace sigcomp_py
