// sigcomp.evaluate: a whole record cut into blocks, each through the model, rebuilt,
// stitched and measured, by the evaluation sigcomp-host evaluate runs.
#include <fmt/format.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>

#include "arguments.h"
#include "evaluate.h"
#include "evaluate_binding.h"
#include "evaluation_report.h"
#include "evaluation_state.h"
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
    // NaN is a missing sample: a gap the evaluation skips.
    if (!std::isnan(record.samples[i]) && !std::isfinite(static_cast<float>(record.samples[i]))) {
      raise(valueError, fmt::format("samples: sample {} is {}: the figures of a block holding it "
                                    "would mean nothing",
                                    i, record.samples[i]));
    }
  }
  return record;
}

// The evaluation's messages handed on as warnings, its failure as the documented error.
// Each call collects its own: another thread's evaluation never mixes in.
template <class Run>
void runCollected(evaluate::Options& options, const Run& run) {
  diag::Collector collected;
  options.reporter = &collected;
  int status = 0;
  {
    py::gil_scoped_release released;
    status = run();
  }
  options.reporter = nullptr;
  const std::vector<diag::Message> said = collected.take();
  const Messages messages = sortMessages(said);
  handOn(messages);
  if (status != exit_status::done) {
    // A record that cannot be read, rather than a chain that disagrees with its reply.
    const bool chain = std::any_of(said.begin(), said.end(), [](const diag::Message& m) {
      return diag::printed(m).find("chain") != std::string::npos;
    });
    const bool unreadable = !messages.errors.empty() && status == exit_status::error && !chain;
    raise(unreadable ? types().recordError : types().error,
          errorText(messages, fmt::format("the evaluation ended with status {}", status)));
  }
}

std::string pathText(const py::handle& path) {
  return py::str(py::module_::import("os").attr("fspath")(path)).cast<std::string>();
}

bool isPath(const py::handle& given) {
  return py::isinstance<py::str>(given) ||
         py::isinstance(given, py::module_::import("os").attr("PathLike"));
}

// A window of an array or a Record read already, as the tool takes it from a file.
record_file::Record windowOf(record_file::Record record, const std::string& from,
                             const std::string& to, std::size_t& first) {
  const py::object valueError = py::reinterpret_borrow<py::object>(PyExc_ValueError);
  std::string error;
  const auto start = from.empty() ? std::optional<std::size_t>(0)
                                  : evaluate::parseSampleNumber(from, record.frequencyHz, error);
  const auto end = to.empty() ? std::optional<std::size_t>(record.samples.size())
                              : evaluate::parseSampleNumber(to, record.frequencyHz, error);
  if (!start || !end) raise(valueError, error);
  if (*start >= *end || *end > record.samples.size()) {
    raise(valueError, fmt::format("the window {}..{} (the end exclusive) is not inside its {} "
                                  "samples",
                                  *start, *end, record.samples.size()));
  }
  record.samples = std::vector<double>(record.samples.begin() + static_cast<std::ptrdiff_t>(*start),
                                       record.samples.begin() + static_cast<std::ptrdiff_t>(*end));
  first = *start;
  return record;
}

std::string windowText(const py::object& value) {
  if (value.is_none()) return "";
  // A Python int is a sample number; a string as the tool takes it.
  if (py::isinstance<py::int_>(value)) return "s" + std::to_string(value.cast<long long>());
  return py::str(value).cast<std::string>();
}

// A database run keeps figures only: what a record's row and the totals need.
void dropSignals(evaluation::Record& record) {
  record.samples = {};
  record.filtered = {};
  record.rebuilt = {};
  for (evaluation::Block& b : record.blocks) {
    b.input = {};
    b.filtered = {};
    b.coefficients = {};
    b.rebuilt = {};
  }
}

std::string channelText(const py::handle& channel) {
  if (py::isinstance<py::int_>(channel)) return std::to_string(channel.cast<long long>());
  if (py::isinstance<py::str>(channel)) return channel.cast<std::string>();
  raise(py::reinterpret_borrow<py::object>(PyExc_TypeError),
        fmt::format("channel: expected a number from 1 or a name, got {}",
                    py::str(py::type::of(channel).attr("__name__")).cast<std::string>()));
}

// A (path, channel) pair in a list of records, rather than a path.
bool isPair(const py::handle& item) {
  return py::isinstance<py::tuple>(item) && py::len(item) == 2 && isPath(item[py::int_(0)]);
}

// The records and channels a path, a pair or a list of them name, in order, directories
// expanded and channel "all" resolved as the tool does.
std::vector<evaluate::Job> jobsOf(const py::handle& given, const std::string& channel,
                                  const evaluate::Options& options) {
  std::vector<std::pair<std::string, std::string>> asked;
  const auto add = [&](const py::handle& item) {
    if (isPair(item))
      asked.emplace_back(pathText(item[py::int_(0)]), channelText(item[py::int_(1)]));
    else
      asked.emplace_back(pathText(item), channel);
  };
  if (isPath(given)) {
    add(given);
  } else {
    for (const py::handle& item : given) add(item);
  }
  std::vector<evaluate::Job> out;
  std::string error;
  {
    py::gil_scoped_release released;
    for (const auto& [path, wanted] : asked) {
      evaluate::Options one = options;
      one.paths = {path};
      one.allChannels = wanted == "all";
      one.read.channel = one.allChannels ? "" : wanted;
      const std::vector<evaluate::Job> found = evaluate::jobs(one, error);
      if (!error.empty()) break;
      out.insert(out.end(), found.begin(), found.end());
    }
  }
  if (!error.empty()) raise(types().recordError, error);
  return out;
}

py::list jobList(const py::handle& given, const py::object& channel) {
  py::list out;
  for (const evaluate::Job& job : jobsOf(given, channelText(channel), evaluate::Options{}))
    out.append(py::make_tuple(job.path, job.channel));
  return out;
}

// evaluate(record, ...): one Evaluation for one record and channel, a list for several
// (a list of paths or (path, channel) pairs, a directory, channel="all").
py::object evaluateRecord(const py::handle& given, int hop, const py::object& channelValue,
                          const py::object& fromValue, const py::object& toValue,
                          std::optional<int> bits, const std::string& annotations, int threads,
                          bool signals, bool progress, bool beats) {
  if (threads < 0) {
    raise(py::reinterpret_borrow<py::object>(PyExc_ValueError),
          fmt::format("jobs: expected 0 (one a core) or more threads, got {}", threads));
  }
  const std::string channel = channelText(channelValue);
  evaluate::Options options;
  if (!beats && !annotations.empty()) {
    raise(py::reinterpret_borrow<py::object>(PyExc_ValueError),
          "annotations: the beats are scored against them, and beats=False leaves them out");
  }
  options.annotations = annotations;
  options.beats = beats;
  options.jobs = threads;
  options.hop = hop;
  options.bits = bits;
  options.from = windowText(fromValue);
  options.to = windowText(toValue);
  options.progress = progress;
  options.keep = signals ? evaluate::Keep::everything : evaluate::Keep::figures;
  const bool list = py::isinstance<py::list>(given) || py::isinstance<py::tuple>(given);
  if (isPath(given) || list) {
    if (hop < 1 || hop > evaluate::blockLength) {
      raise(py::reinterpret_borrow<py::object>(PyExc_ValueError),
            fmt::format("hop: expected 1 to {} samples, got {}", evaluate::blockLength, hop));
    }
    const std::vector<evaluate::Job> jobs = jobsOf(given, channel, options);
    std::vector<evaluation::Record> records;
    runCollected(options, [&] {
      return evaluate::runAll(options, jobs, [&](evaluation::Record& r) {
        if (!signals) dropSignals(r);
        records.push_back(std::move(r));
        return exit_status::done;
      });
    });
    std::error_code unlisted;
    const bool several =
        list || channel == "all" || std::filesystem::is_directory(pathText(given), unlisted);
    if (records.size() == 1 && !several) return py::cast(std::move(records[0]));
    return py::cast(std::move(records));
  }
  if (!annotations.empty()) {
    raise(py::reinterpret_borrow<py::object>(PyExc_ValueError),
          "annotations: a file beside a record, so the record must be given by its path");
  }
  record_file::Record read = recordFrom(given, hop);
  std::size_t first = 0;
  if (!options.from.empty() || !options.to.empty())
    read = windowOf(std::move(read), options.from, options.to, first);
  evaluation::Record record;
  // Named after the file a Record was read from, as evaluate(path) names it.
  const std::string name = read.name.empty() ? "samples" : read.name;
  runCollected(options, [&] { return evaluate::run(options, name, read, record); });
  record.firstSample = first;
  if (!signals) dropSignals(record);
  return py::cast(std::move(record));
}

// What sigcomp-host evaluate --json writes for several records, without "records".
py::object summaryOf(const py::iterable& evaluations, bool blocks) {
  evaluate::Summary summary;
  for (const py::handle& e : evaluations) {
    if (!py::isinstance<evaluation::Record>(e)) {
      raise(py::reinterpret_borrow<py::object>(PyExc_TypeError),
            fmt::format("evaluations: expected sigcomp.Evaluation, got {}",
                        py::str(py::type::of(e).attr("__name__")).cast<std::string>()));
    }
    const auto& record = e.cast<const evaluation::Record&>();
    summary.add(record);
    if (blocks) summary.addBlocks(record);
  }
  if (const std::string mixed = summary.unitsWarning(); !mixed.empty())
    warn(types().toolWarning, mixed);
  return py::module_::import("json").attr("loads")(summary.toJson().dump());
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
      .def_readonly("name", &evaluation::Record::name)
      .def_readonly("channel", &evaluation::Record::channel)
      .def_readonly("units", &evaluation::Record::units)
      .def_readonly("frequency_hz", &evaluation::Record::frequencyHz)
      .def_readonly("bits_per_sample", &evaluation::Record::bitsPerSample,
                    "The stored resolution; 0 when unknown.")
      .def_readonly("first_sample", &evaluation::Record::firstSample,
                    "The file's sample number (from 0) of samples[0].")
      .def_readonly("missing", &evaluation::Record::missing,
                    "Samples missing (NaN): gaps, skipped.")
      .def_property_readonly(
          "segments", [](const evaluation::Record& r) { return rangeList(r.segments); },
          "The gap-free runs coded, as (first, last) ranges.")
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
      .def_property_readonly(
          "beats",
          [](const evaluation::Record& r) -> py::object {
            if (!r.beats) return py::none();
            const nlohmann::json j = evaluate::toJson(r, false, false)["beats"];
            return py::module_::import("json").attr("loads")(j.dump());
          },
          "The beats on the input and on the rebuild against the reference, as the JSON's "
          "\"beats\" (figures and beat lists); None when the sampling rate is unknown.")
      .def(
          "table", [](const evaluation::Record& r) { return evaluate::table(r); },
          "The figures table sigcomp-host evaluate prints: per block and for the record.")
      .def(
          "to_json", [](const evaluation::Record& r) { return evaluate::toJson(r).dump(); },
          "What sigcomp-host evaluate --json writes, as a string.")
      .def(py::pickle(
          [](const evaluation::Record& r) {
            std::string state;
            {
              py::gil_scoped_release released;
              state = evaluationState(r);
            }
            return py::bytes(state);
          },
          [](const py::bytes& state) {
            try {
              return evaluationFromState(state.cast<std::string>());
            } catch (const std::invalid_argument& e) {
              raise(types().error, fmt::format("unpickling an Evaluation: {}", e.what()));
            }
          }))
      .def("__repr__", [](const evaluation::Record& r) {
        return fmt::format(
            "<sigcomp.Evaluation: {} samples, {} blocks at hop {}: {}, ratio {:.3f}>",
            r.samples.size(), r.blocks.size(), r.hop, errorsText(r.coding), r.costs.ratio);
      });

  m.def("evaluate", &evaluateRecord, py::arg("record"), py::kw_only(),
        py::arg("hop") = evaluate::coveringHop(), py::arg("channel") = "",
        py::arg("from_") = py::none(), py::arg("to") = py::none(),
        py::arg("bits") = std::optional<int>(), py::arg("annotations") = "", py::arg("jobs") = 0,
        py::arg("signals") = true, py::arg("progress") = false, py::arg("beats") = true,
        "evaluate(record, *, hop=919, channel='', from_=None, to=None, bits=None, "
        "annotations='', jobs=0, signals=True, progress=False, beats=True) -> Evaluation | "
        "list[Evaluation]\n\n"
        "record: a path (str or pathlib.Path), a list of paths or (path, channel) pairs, a "
        "directory with a RECORDS file or .hea files, a Record or a 1-D array; the options are "
        "sigcomp-host evaluate's: channel "
        "(number from 1, name, or 'all'), from_/to (an int sample number from 0, or as the "
        "tool takes them: 'sN' or a time '[[hh:]mm:]ss[.s]', to exclusive), bits (the stored "
        "resolution of a text record), annotations (the extension of the reference annotation "
        "file beside each record, e.g. 'atr'; else the beats found on the input are the "
        "reference: see Evaluation.beats), jobs (threads the run uses, 0: one a core; the figures "
        "are the same, in the same order, whatever the count). "
        "signals=False keeps the figures only, as a database run does: the signals are empty "
        "arrays. progress=True draws the tool's progress bar on standard error. beats=False "
        "leaves the beat figures out (Evaluation.beats is None), for the coding's figures "
        "sooner. "
        "A list, a directory or channel='all' gives a list, in order. RecordError for a file "
        "that cannot be read. "
        "sigcomp-host evaluate on a Record or a 1-D float32/float64 array of at least 1024 "
        "samples: blocks of 1024 every `hop` samples (and one ending at the last sample), "
        "each through the model, rebuilt and measured, then stitched. A hop of 919 or less "
        "recovers every sample but the last 105. InexactSampleWarning as request(); "
        "NaN samples are gaps: blocks never hold one. "
        "ValueError for fewer than 1024 samples, a hop outside 1..1024 or a sample that is "
        "infinite in single precision. The GIL is released while the evaluation runs.");
  m.def("summary", &summaryOf, py::arg("evaluations"), py::kw_only(), py::arg("blocks") = false,
        "summary(evaluations, *, blocks=False) -> dict\n\n"
        "What sigcomp-host evaluate --json writes for several records, as a dict: "
        "'definitions', 'rows' (one per evaluation, in order), 'block_rows' (each block's, "
        "with blocks=True) and 'totals' (over all of them, from the records' summed figures).");
  m.def("_jobs", &jobList, py::arg("records"), py::arg("channel") = "",
        "The (path, channel) pairs evaluate() would run, directories and channel 'all' "
        "resolved: a cluster's tasks.");
}

}  // namespace sigcomp_py
