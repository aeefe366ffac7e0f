// The receiving side: the rebuild of a block from its coefficients, and the figures.
#include <fmt/format.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>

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

namespace {

// A path as the file system's bytes: str, bytes or any os.PathLike.
std::string pathBytes(const py::object& path) {
  py::module_ os = py::module_::import("os");
  if (!py::isinstance<py::str>(path) && !py::isinstance<py::bytes>(path) &&
      !py::hasattr(path, "__fspath__"))
    throw py::type_error("path: expected a str, bytes or os.PathLike");
  return os.attr("fsencode")(path).cast<std::string>();
}

// A channel by number (an int from 1) or name (a str).
std::string channelText(const py::object& channel) {
  if (py::isinstance<py::bool_>(channel) ||
      (!py::isinstance<py::int_>(channel) && !py::isinstance<py::str>(channel)))
    throw py::type_error("channel: expected an int (from 1) or a str");
  if (py::isinstance<py::int_>(channel)) {
    long long number = channel.cast<long long>();
    if (number < 1) throw py::value_error("channel: channels count from 1");
    return std::to_string(number);
  }
  return channel.cast<std::string>();
}

}  // namespace

void bindReceiving(py::module_& m) {
  py::class_<record_file::Record>(m, "Record", "A whole recorded signal, one channel.")
      .def_readonly("name", &record_file::Record::name,
                    "The path it was read from, as given; evaluate() names its results so.")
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
      .def_readonly("bits_per_sample", &record_file::Record::bitsPerSample,
                    "The stored resolution; 0 when unknown.")
      .def_readonly("first_sample", &record_file::Record::firstSample,
                    "The file's sample number (from 0) of samples[0].")
      .def_readonly("missing_samples", &record_file::Record::missingSamples,
                    "How many samples are missing (NaN).")
      .def("__repr__", [](const record_file::Record& r) {
        return fmt::format("<sigcomp.Record: {}{} samples, {}{}{}>",
                           r.name.empty() ? "" : r.name + ", ", r.samples.size(), r.format,
                           r.frequencyHz > 0 ? fmt::format(", {} Hz", r.frequencyHz) : "",
                           r.units.empty() ? "" : ", " + r.units);
      });

  m.def(
      "read_record",
      [](const py::object& path, const py::object& channel, bool allowNonfinite,
         const std::optional<std::size_t>& start, const std::optional<std::size_t>& stop,
         const std::optional<double>& rateHz, const std::optional<int>& bits) {
        record_file::Options options;
        options.channel = channelText(channel);
        options.allowNonfinite = allowNonfinite;
        options.from = start;
        options.to = stop;
        options.rateHz = rateHz;
        options.bits = bits;
        const std::string file = pathBytes(path);
        record_file::Result read;
        {
          py::gil_scoped_release released;
          read = record_file::read(file, options);
        }
        if (!read.ok) raise(types().recordError, read.error);
        for (const std::string& warning : read.warnings) warn(types().toolWarning, warning);
        return read.record;
      },
      py::arg("path"), py::kw_only(), py::arg("channel") = "", py::arg("allow_nonfinite") = false,
      py::arg("start") = py::none(), py::arg("stop") = py::none(), py::arg("rate_hz") = py::none(),
      py::arg("bits") = py::none(),
      "read_record(path, *, channel='', allow_nonfinite=False, start=None, stop=None, "
      "rate_hz=None, bits=None) -> Record\n\n"
      "Reads a record as sigcomp-host does: one number a line or a CSV column, a WFDB "
      "record (NAME.hea with its signal file) or EDF/EDF+. path: a str or an os.PathLike. "
      "channel: a number from 1 (int or str) or a signal's name (the first when empty). "
      "start/stop: the window of samples (from 0, stop excluded) to read. rate_hz and bits: "
      "a text record's sampling rate and stored resolution. Missing samples are NaN. Raises "
      "RecordError naming the file and what is wrong; header oddities taken as they are "
      "are ToolWarning.");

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
