// sigcomp.evaluate: a whole record cut into blocks, each through the model, rebuilt,
// stitched and measured, by the evaluation sigcomp-host evaluate runs.
#include <fmt/format.h>
#include <pybind11/stl.h>

#include <cmath>

#include "arguments.h"
#include "evaluate.h"
#include "evaluate_binding.h"
#include "exit_status.h"
#include "tool_messages.h"

namespace sigcomp_py {
namespace {

py::list rangeList(const std::vector<sample_range::Range>& ranges) {
  py::list out;
  for (const auto& r : ranges) out.append(py::make_tuple(r.first, r.first + r.count - 1));
  return out;
}

// The record's samples, checked as the documented exceptions before the tool sees them.
record_file::Record recordFrom(const py::handle& given, int hop) {
  if (hop < 1 || hop > evaluate::blockLength) {
    raise(py::reinterpret_borrow<py::object>(PyExc_ValueError),
          fmt::format("hop: expected 1 to {} samples, got {}", evaluate::blockLength, hop));
  }
  record_file::Record record;
  if (py::isinstance<record_file::Record>(given)) {
    record = given.cast<const record_file::Record&>();
  } else {
    const py::array array = py::module_::import("numpy").attr("asarray")(given);
    record.samples = fixedSamples(array, static_cast<std::size_t>(array.size()), "samples");
    record.format = "array";
  }
  const py::object valueError = py::reinterpret_borrow<py::object>(PyExc_ValueError);
  if (record.samples.size() < static_cast<std::size_t>(evaluate::blockLength)) {
    raise(valueError, fmt::format("samples: {} samples, fewer than one block of {}",
                                  record.samples.size(), evaluate::blockLength));
  }
  for (std::size_t i = 0; i < record.samples.size(); ++i) {
    if (!std::isfinite(static_cast<float>(record.samples[i]))) {
      raise(valueError, fmt::format("samples: sample {} is {}: the figures of a block holding it "
                                    "would mean nothing",
                                    i, record.samples[i]));
    }
  }
  return record;
}

evaluation::Record evaluateRecord(const py::handle& given, int hop) {
  const record_file::Record read = recordFrom(given, hop);
  evaluate::Options options;
  options.hop = hop;
  evaluation::Record record;
  int status = 0;
  std::string text;
  {
    py::gil_scoped_release released;
    const std::lock_guard<std::mutex> lock(toolMessagesLock());
    StderrCapture capture;
    status = evaluate::run(options, "samples", read, record);
    text = capture.finish();
  }
  const Messages messages = splitMessages(text);
  handOn(messages);
  if (status != exit_status::done) {
    raise(types().error,
          errorText(messages, fmt::format("the evaluation ended with status {}", status)));
  }
  return record;
}

std::string errorsText(const figures::BlockError& e) {
  return fmt::format("PRD {:.4g} %, PRDN {:.4g} %, SNR {:.4g} dB on the span", e.span.prd,
                     e.span.prdn, e.span.snrDb);
}

}  // namespace

void bindEvaluate(py::module_& m) {
  py::class_<evaluation::Block>(m, "Block", "One block of an evaluation: one request's worth.")
      .def_readonly("start", &evaluation::Block::start, "Its first sample in the record.")
      .def_property_readonly(
          "input", [](const evaluation::Block& b) { return toArray(b.input); },
          "The record's 1024 samples.")
      .def_property_readonly(
          "filtered", [](const evaluation::Block& b) { return toArray(b.filtered); },
          "What the node's decomposition received (after its two FIR stages).")
      .def_property_readonly(
          "coefficients", [](const evaluation::Block& b) { return toArray(b.coefficients); },
          "The reply's 1024 coefficients, reply order.")
      .def_property_readonly(
          "thresholds",
          [](const evaluation::Block& b) {
            return toArray(std::vector<double>(b.thresholds.begin(), b.thresholds.end()));
          },
          "The node's thresholds per level, level 1 first.")
      .def_property_readonly(
          "rebuilt", [](const evaluation::Block& b) { return toArray(b.rebuilt); },
          "The reconstruction of `filtered` from the coefficients.")
      .def_readonly("coding", &evaluation::Block::coding, "rebuilt against filtered.")
      .def_readonly("total", &evaluation::Block::total, "rebuilt against input.")
      .def_readonly("total_aligned", &evaluation::Block::totalAligned,
                    "rebuilt against the input `delay` samples earlier, which it follows.")
      .def_readonly("costs", &evaluation::Block::costs)
      .def("__repr__", [](const evaluation::Block& b) {
        return fmt::format("<sigcomp.Block at {}: {}, ratio {:.3f}>", b.start, errorsText(b.coding),
                           b.costs.ratio);
      });

  py::class_<evaluation::Record>(
      m, "Evaluation",
      "What evaluate() found: per block the signals, coefficients and figures, and the "
      "record stitched back (each sample from the earliest block recovering it).")
      .def_property_readonly(
          "samples", [](const evaluation::Record& r) { return toArray(r.samples); },
          "The record as given.")
      .def_property_readonly(
          "filtered", [](const evaluation::Record& r) { return toArray(r.filtered); },
          "What the node's decomposition received, stitched like `rebuilt`.")
      .def_property_readonly(
          "rebuilt", [](const evaluation::Record& r) { return toArray(r.rebuilt); },
          "The record rebuilt from the replies, stitched.")
      .def_property_readonly(
          "unrecovered", [](const evaluation::Record& r) { return rangeList(r.unrecovered); },
          "The samples no block recovers, as (first, last) ranges.")
      .def_readonly("blocks", &evaluation::Record::blocks)
      .def_readonly("hop", &evaluation::Record::hop)
      .def_readonly("delay", &evaluation::Record::delay,
                    "Samples the node's filters delay the signal by: filtered[n] follows "
                    "samples[n - delay].")
      .def_readonly("coding", &evaluation::Record::coding,
                    "rebuilt against filtered: span = the recovered samples, whole = all.")
      .def_readonly("total", &evaluation::Record::total, "rebuilt against samples.")
      .def_readonly("total_aligned", &evaluation::Record::totalAligned,
                    "rebuilt against samples `delay` earlier, from sample `delay` on.")
      .def_readonly("costs", &evaluation::Record::costs,
                    "Summed over the blocks (the ratio of the sums).")
      .def(
          "table", [](const evaluation::Record& r) { return evaluate::table(r); },
          "The figures table sigcomp-host evaluate prints: per block and for the record.")
      .def(
          "to_json", [](const evaluation::Record& r) { return evaluate::toJson(r).dump(); },
          "What sigcomp-host evaluate --json writes, as a string.")
      .def("__repr__", [](const evaluation::Record& r) {
        return fmt::format(
            "<sigcomp.Evaluation: {} samples, {} blocks at hop {}: {}, ratio {:.3f}>",
            r.samples.size(), r.blocks.size(), r.hop, errorsText(r.coding), r.costs.ratio);
      });

  m.def("evaluate", &evaluateRecord, py::arg("record"), py::kw_only(),
        py::arg("hop") = evaluate::blockLength,
        "evaluate(record, *, hop=1024) -> Evaluation\n\n"
        "sigcomp-host evaluate on a Record or a 1-D float32/float64 array of at least 1024 "
        "samples: blocks of 1024 every `hop` samples (and one ending at the last sample), "
        "each through the model, rebuilt and measured, then stitched. A hop of 919 or less "
        "recovers every sample but the last 105. InexactSampleWarning as request(); "
        "ValueError for fewer than 1024 samples, a hop outside 1..1024 or a sample that is "
        "not finite in single precision.");
}

}  // namespace sigcomp_py
