// The receiving side: the rebuild of a block from its coefficients, and the figures.
#include <fmt/format.h>
#include <pybind11/stl.h>

#include "arguments.h"
#include "figures.h"
#include "receiving.h"
#include "reconstruct.h"
#include "record_file.h"
#include "replies.h"

namespace sigcomp_py {
namespace {

constexpr auto blockSize = static_cast<std::size_t>(reconstruct::blockLength);

std::vector<double> coefficientsFrom(const py::handle& given) {
  if (py::isinstance<Reply>(given)) return given.cast<const Reply&>().decoded.coefficients;
  return fixedSamples(given, blockSize, "coefficients");
}

py::array_t<bool> spanMask() {
  const std::vector<bool>& determined = reconstruct::recoverableSpan().determined;
  py::array_t<bool> out(static_cast<py::ssize_t>(determined.size()));
  bool* into = out.mutable_data();
  for (std::size_t i = 0; i < determined.size(); ++i) into[i] = determined[i];
  return out;
}

// Ranges of `mask` (a boolean array over the block), for the figures' span.
std::vector<sample_range::Range> rangesOf(const py::handle& mask, std::size_t length) {
  const py::array array = py::module_::import("numpy").attr("asarray")(mask);
  if (array.dtype().kind() != 'b' || array.ndim() != 1 ||
      static_cast<std::size_t>(array.size()) != length) {
    raise(py::reinterpret_borrow<py::object>(PyExc_ValueError),
          fmt::format("span: expected a 1-D boolean mask of {} values (as reconstruct() returns)",
                      length));
  }
  const auto values = py::array_t<bool, py::array::c_style | py::array::forcecast>::ensure(array);
  std::vector<sample_range::Range> out;
  for (std::size_t i = 0; i < length; ++i) {
    if (!values.data()[i]) continue;
    if (i > 0 && values.data()[i - 1]) {
      ++out.back().count;
    } else {
      out.push_back({static_cast<int>(i), 1});
    }
  }
  return out;
}

std::string errorRepr(const figures::Error& e) {
  return fmt::format(
      "<sigcomp.Figures: {} samples, PRD {:.4g} %, PRDN {:.4g} %, SNR {:.4g} dB, "
      "largest error {:.4g}>",
      e.samples, e.prd, e.prdn, e.snrDb, e.largest);
}

}  // namespace

void bindFigureTypes(py::module_& m) {
  py::class_<figures::Error>(
      m, "Figures",
      "How far a rebuilt signal y is from a reference x over the samples compared, with "
      "mean(x) over those samples: prd = 100 sqrt(sum (x-y)^2 / sum x^2) %, prdn = 100 "
      "sqrt(sum (x-y)^2 / sum (x-mean(x))^2) %, snr_db = 10 log10(sum (x-mean(x))^2 / sum "
      "(x-y)^2), largest = max |x-y|. A zero denominator gives inf, 0/0 and no samples nan.")
      .def_readonly("samples", &figures::Error::samples, "Samples compared.")
      .def_readonly("prd", &figures::Error::prd, "Percent.")
      .def_readonly("prdn", &figures::Error::prdn, "Percent.")
      .def_readonly("snr_db", &figures::Error::snrDb, "Decibels.")
      .def_readonly("largest", &figures::Error::largest, "In the signal's units.")
      .def("__repr__", &errorRepr);

  py::class_<figures::BlockError>(m, "SpanFigures",
                                  "Figures on the recoverable span and on every sample.")
      .def_readonly("span", &figures::BlockError::span, "On the recovered samples.")
      .def_readonly("whole", &figures::BlockError::whole, "On every sample.")
      .def("__repr__", [](const figures::BlockError& e) {
        return fmt::format("<sigcomp.SpanFigures: span {}, whole {}>", errorRepr(e.span),
                           errorRepr(e.whole));
      });

  py::class_<figures::Costs>(m, "Costs", "What the exchanges cost on the wire.")
      .def_readonly("request_bytes", &figures::Costs::requestBytes,
                    "Count field plus 9 bytes a sample.")
      .def_readonly("reply_bytes", &figures::Costs::replyBytes,
                    "Two count records plus one 16-byte record per value sent.")
      .def_readonly("ratio", &figures::Costs::ratio, "request_bytes / reply_bytes.")
      .def_readonly("values_sent", &figures::Costs::valuesSent, "Value records (M).")
      .def_readonly("samples", &figures::Costs::samples, "Coefficients they stand for.")
      .def_property_readonly(
          "zeros",
          [](const figures::Costs& c) {
            py::dict out;
            for (std::size_t l = 0; l < wire::levels.size() && l < c.zerosPerLevel.size(); ++l)
              out[wire::levels[l].name] = c.zerosPerLevel[l];
            return out;
          },
          "Zero coefficients per level: d1, d2, d3, d4, a4.")
      .def("__repr__", [](const figures::Costs& c) {
        return fmt::format("<sigcomp.Costs: request {} bytes, reply {} bytes, ratio {:.3f}>",
                           c.requestBytes, c.replyBytes, c.ratio);
      });
}

void bindReceiving(py::module_& m) {
  py::class_<record_file::Record>(m, "Record", "A whole recorded signal, one channel.")
      .def_property_readonly(
          "samples", [](const record_file::Record& r) { return toArray(r.samples); },
          "float64, in physical units when the format says which.")
      .def_property_readonly(
          "frequency_hz",
          [](const record_file::Record& r) {
            return r.frequencyHz > 0 ? py::object(py::float_(r.frequencyHz))
                                     : py::object(py::none());
          },
          "Samples per second; None when the file does not say.")
      .def_readonly("units", &record_file::Record::units, "e.g. 'mV'; '' when unknown.")
      .def_readonly("channel", &record_file::Record::channelName, "'' when unknown.")
      .def_readonly("format", &record_file::Record::format,
                    "What the file was read as: text, csv, wfdb-212, wfdb-16, edf, edf+, ...")
      .def("__repr__", [](const record_file::Record& r) {
        return fmt::format("<sigcomp.Record: {} samples, {}{}{}>", r.samples.size(), r.format,
                           r.frequencyHz > 0 ? fmt::format(", {} Hz", r.frequencyHz) : "",
                           r.units.empty() ? "" : ", " + r.units);
      });

  m.def(
      "read_record",
      [](const std::string& path, const std::string& channel, bool allowNonfinite) {
        record_file::Options options;
        options.channel = channel;
        options.allowNonfinite = allowNonfinite;
        record_file::Result read;
        {
          py::gil_scoped_release released;
          read = record_file::read(path, options);
        }
        if (!read.ok) raise(types().recordError, read.error);
        return read.record;
      },
      py::arg("path"), py::kw_only(), py::arg("channel") = "", py::arg("allow_nonfinite") = false,
      "read_record(path, *, channel='', allow_nonfinite=False) -> Record\n\n"
      "Reads a whole record as sigcomp-host does: one number a line or a CSV column, a WFDB "
      "record (NAME.hea with its signal file) or EDF/EDF+. channel: a number from 1 or a "
      "signal's name (the first when empty). Raises RecordError naming the file and what is "
      "wrong.");

  m.def(
      "reconstruct",
      [](const py::handle& coefficients) {
        const std::vector<double> values = coefficientsFrom(coefficients);
        std::vector<double> rebuilt;
        {
          py::gil_scoped_release released;
          rebuilt = reconstruct::rebuild(values);
        }
        return py::make_tuple(toArray(rebuilt), spanMask());
      },
      py::arg("coefficients"),
      "reconstruct(coefficients) -> (signal, recoverable_span)\n\n"
      "The block the node's decomposition received (after its two FIR stages), rebuilt "
      "from 1024 coefficients in reply order (an array, or a Reply): float64, the "
      "minimum-norm least-squares solution level by level. recoverable_span is a boolean "
      "mask of the samples the coefficients determine (0..918); elsewhere the signal is the "
      "minimum-norm guess, not the block. The first call factorises the levels' maps "
      "(about a second).");

  m.def(
      "compare",
      [](const py::handle& reference, const py::handle& rebuilt, const py::handle& span) {
        const std::vector<double> x = fixedSamples(reference, py::len(reference), "reference");
        const std::vector<double> y = fixedSamples(rebuilt, x.size(), "rebuilt");
        if (span.is_none()) return figures::compare(x, y);
        return figures::compare(x, y, rangesOf(span, x.size()));
      },
      py::arg("reference"), py::arg("rebuilt"), py::arg("span") = py::none(),
      "compare(reference, rebuilt, span=None) -> Figures\n\n"
      "PRD, PRDN, SNR and the largest error of `rebuilt` against `reference` (equal "
      "lengths), over every sample or over those of the boolean mask `span`.");
}

}  // namespace sigcomp_py
