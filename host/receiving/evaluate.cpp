#include "evaluate.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <span>
#include <thread>

#include "annotations.h"
#include "beats_command.h"
#include "beats_json.h"
#include "chain.h"
#include "exit_status.h"
#include "filter.h"
#include "model.h"
#include "reconstruct.h"
#include "record_text.h"
#include "verify.h"
#include "wire.h"

namespace evaluate {
namespace {

constexpr auto blockSize = static_cast<std::size_t>(blockLength);
static_assert(blockLength == wire::maxSamples && blockLength == reconstruct::blockLength);

std::string rangesText(std::span<const sample_range::Range> ranges) {
  std::string out;
  for (const auto& r : ranges) {
    if (!out.empty()) out += ", ";
    out += r.count == 1 ? fmt::format("{}", r.first)
                        : fmt::format("{}..{}", r.first, r.first + r.count - 1);
  }
  return out;
}

std::vector<sample_range::Range> runsOf(const std::vector<bool>& marked) {
  std::vector<sample_range::Range> out;
  for (std::size_t i = 0; i < marked.size(); ++i) {
    if (!marked[i]) continue;
    if (i > 0 && marked[i - 1]) {
      ++out.back().count;
    } else {
      out.push_back({static_cast<int>(i), 1});
    }
  }
  return out;
}

// The whole run's progress on a terminal, redrawn in place.
class Bar {
 public:
  explicit Bar(bool shown) : shown_(shown) {}
  void show(const std::string& label) const {
    if (shown_) fmt::print(stderr, "\r{}", label);
  }
  void finish() const {
    if (shown_) fmt::print(stderr, "\n");
  }
  static std::string label(double fraction, const std::string& what) {
    constexpr std::size_t width = 30;
    const auto filled = std::min(width, static_cast<std::size_t>(fraction * width));
    return fmt::format("  [{}{}] {}", std::string(filled, '#'), std::string(width - filled, '.'),
                       what);
  }

 private:
  bool shown_;
};

std::string recordName(const std::string& path) {
  return path == "-" ? "<stdin>" : path;
}

// The chain's run list written as the node writes its records, read back as a reply
// reader reads them: it must be the reply's, value for value.
std::string chainDisagreement(const chain::Block& block, const wire::Reply& reply) {
  if (block.runList.size() != static_cast<std::size_t>(reply.values)) {
    return fmt::format("the chain sends {} values, the reply {}", block.runList.size(),
                       reply.values);
  }
  for (std::size_t k = 0; k < block.runList.size(); ++k) {
    char text[recordBufferLength];
    std::memset(text, '0', sizeof text);
    ftoa(block.runList[k], text, 7);
    double written = 0;
    if (!wire::parseRecord(std::span(reinterpret_cast<const uint8_t*>(text), wire::recordLength),
                           written)) {
      return fmt::format("the chain's value {} ({}) makes no record", k, block.runList[k]);
    }
    const wire::Run& run = reply.runs[k / 2];
    const double sent = k % 2 == 0 ? run.value : static_cast<double>(run.length);
    if (written != sent) {
      return fmt::format("value record {}: the chain writes {}, the reply has {}", k, written,
                         sent);
    }
  }
  return "";
}

// Each of the node's filters is linear-phase (its taps mirror around the centre), so it
// delays every frequency by half its length; checked, since the aligned figures rest on it.
int filtersDelay() {
  for (const float32_t* taps : {filter_coefficients, filter2_coefficients}) {
    for (int k = 0; k < filter_numTaps; ++k) {
      if (taps[k] != taps[filter_numTaps - 1 - k])
        throw std::logic_error("evaluate: a node filter is not linear-phase: no single delay");
    }
  }
  return 2 * ((filter_numTaps - 1) / 2);
}

// `rebuilt` (of `length` samples from record index `start`) against the record's
// samples `delay` earlier, where there are any, on `span` and on all.
figures::BlockError alignedFigures(const std::vector<double>& samples, std::size_t start,
                                   const std::vector<double>& rebuilt,
                                   std::span<const sample_range::Range> span, int delay) {
  const std::size_t d = static_cast<std::size_t>(delay);
  const int from = start >= d ? 0 : static_cast<int>(d - start);
  std::vector<double> reference(rebuilt.size(), 0.0);
  for (std::size_t i = static_cast<std::size_t>(from); i < rebuilt.size(); ++i)
    reference[i] = samples[start + i - d];
  std::vector<sample_range::Range> inside;
  for (const auto& r : span) {
    const int first = std::max(r.first, from);
    if (first < r.first + r.count) inside.push_back({first, r.first + r.count - first});
  }
  const int length = static_cast<int>(rebuilt.size());
  const std::vector<sample_range::Range> all =
      from < length ? std::vector<sample_range::Range>{{from, length - from}}
                    : std::vector<sample_range::Range>{};
  return {figures::compare(reference, rebuilt, inside), figures::compare(reference, rebuilt, all)};
}

figures::Costs sumCosts(const std::vector<evaluation::Block>& blocks) {
  figures::Costs sum;
  sum.samples = 0;
  sum.zerosPerLevel.assign(wire::levels.size(), 0);
  for (const auto& b : blocks) {
    sum.requestBytes += b.costs.requestBytes;
    sum.replyBytes += b.costs.replyBytes;
    sum.valuesSent += b.costs.valuesSent;
    sum.samples += b.costs.samples;
    for (std::size_t l = 0; l < sum.zerosPerLevel.size(); ++l)
      sum.zerosPerLevel[l] += b.costs.zerosPerLevel[l];
  }
  sum.ratio = static_cast<double>(sum.requestBytes) / static_cast<double>(sum.replyBytes);
  return sum;
}

nlohmann::json number(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return value;
}

nlohmann::json errorJson(const figures::Error& e) {
  return {{"samples", e.samples},
          {"prd", number(e.prd)},
          {"prdn", number(e.prdn)},
          {"snr_db", number(e.snrDb)},
          {"largest", number(e.largest)}};
}

nlohmann::json blockErrorJson(const figures::BlockError& e) {
  return {{"span", errorJson(e.span)}, {"whole", errorJson(e.whole)}};
}

nlohmann::json costsJson(const figures::Costs& c) {
  nlohmann::json zeros = nlohmann::json::object();
  for (std::size_t l = 0; l < wire::levels.size(); ++l)
    zeros[wire::levels[l].name] = c.zerosPerLevel[l];
  return {
      {"request_bytes", c.requestBytes}, {"reply_bytes", c.replyBytes}, {"ratio", number(c.ratio)},
      {"values_sent", c.valuesSent},     {"samples", c.samples},        {"zeros", zeros}};
}

nlohmann::json rangesJson(std::span<const sample_range::Range> ranges, std::size_t offset = 0) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& r : ranges) {
    const std::size_t first = offset + static_cast<std::size_t>(r.first);
    out.push_back({{"first", first}, {"last", first + static_cast<std::size_t>(r.count) - 1}});
  }
  return out;
}

std::string figureCell(double value, int width, int precision) {
  return fmt::format("{:>{}.{}f}", value, width, precision);
}

std::string errorCells(const figures::Error& e) {
  return fmt::format("{}{}{} {:>10.4g}", figureCell(e.prd, 9, 3), figureCell(e.prdn, 9, 3),
                     figureCell(e.snrDb, 8, 2), e.largest);
}

std::string figureRows(const std::string& label, const figures::BlockError& coding,
                       const figures::BlockError& total, const figures::BlockError& aligned) {
  std::string out;
  out += fmt::format("{:<7} filtered {} |{}\n", label, errorCells(coding.span),
                     errorCells(coding.whole));
  out +=
      fmt::format("{:<7} input    {} |{}\n", "", errorCells(total.span), errorCells(total.whole));
  out += fmt::format("{:<7} delayed  {} |{}\n", "", errorCells(aligned.span),
                     errorCells(aligned.whole));
  return out;
}

std::string zerosText(const figures::Costs& c) {
  std::vector<std::string> parts;
  for (int z : c.zerosPerLevel) parts.push_back(fmt::format("{}", z));
  return fmt::format("{}", fmt::join(parts, "/"));
}

}  // namespace

const char* const stitchingText =
    "each sample from the earliest block that recovers it; a sample no block recovers from "
    "the earliest block that holds it (the rebuild's minimum-norm guess there)";

namespace {

const char* const figuresHelpRest =
    "Stitching: each sample from the earliest block that recovers it.\n"
    "Figures, per block and for the record, of the rebuilt signal y against a reference x:\n"
    "  \"filtered\" x = what the node's decomposition received (the coding error),\n"
    "  \"input\"    x = the record's samples at the same index (filtering and coding),\n";

const char* const figuresHelpDefinitions =
    "  on the span (the recovered samples) and on the whole block (for the record: every\n"
    "  sample); sums over those samples, mean(x) over the same samples:\n"
    "  PRD  = 100 sqrt(sum (x-y)^2 / sum x^2)            percent\n"
    "  PRDN = 100 sqrt(sum (x-y)^2 / sum (x-mean(x))^2)  percent\n"
    "  SNR  = 10 log10(sum (x-mean(x))^2 / sum (x-y)^2)  dB\n"
    "  largest error = max |x-y|, in the record's units\n"
    "  (a zero denominator gives inf, 0/0 gives nan; JSON writes them as strings).\n"
    "Costs: request bytes = count field + 9 bytes a sample; reply bytes = two count records\n"
    "+ one 16-byte record per value sent; ratio = request bytes / reply bytes; values sent\n"
    "(M) stand for 1024 coefficients; zeros per level d1/d2/d3/d4/a4 of 512/256/128/64/64.\n"
    "For the record: the sums over the blocks, ratio of the sums (\"wire ratio\": ASCII on\n"
    "the wire, not the literature's compression ratio).\n"
    "The literature's figures (as defined e.g. by Nemcova et al., \"A Comparative Analysis\n"
    "of Methods for Evaluation of ECG Signal Quality after Compression\", BioMed Research\n"
    "International 2018, 1868519):\n"
    "  CR = original bits / compressed bits = coded samples x the stored resolution (WFDB:\n"
    "       the ADC resolution, else the format's bits; EDF 16; text: --bits) / (8 x reply\n"
    "       bytes, every block's reply counted, overlapping or not); nan when unknown\n"
    "  QS = CR / PRD (PRD in percent, the coding PRD on the recovered samples)\n"
    "  filters share = sum (x_delayed - filtered)^2 / (that + sum (filtered - y)^2), percent:\n"
    "       how much of the error against the delayed input the node's filters make.\n"
    "Gaps: missing samples (NaN, WFDB's missing mark, EDF+D gaps) split the record; blocks\n"
    "never hold one; runs shorter than a block are skipped; every report counts both.\n"
    "Sample numbers count from 0 at the file's first sample, in every message and report.\n"
    "JSON: {record, format, channel, samples, frequency_hz, units, hop, filter_delay, node,\n"
    "  recoverable_span {text, ranges [{first, last}]}, unrecovered {text, samples, ranges},\n"
    "  stitching, blocks [{index, start, costs, thresholds, coding, total, total_aligned,\n"
    "  input, filtered, coefficients, rebuilt}], whole_record {costs, coding, total,\n"
    "  total_aligned}, filtered, rebuilt};\n"
    "  costs {request_bytes, reply_bytes, ratio, values_sent, samples, zeros {d1..a4}},\n"
    "  coding, total and total_aligned {span, whole: {samples, prd, prdn, snr_db, largest}}.\n"
    "  first_sample, bits_per_sample, missing {text, samples, too_short}, segments; signals\n"
    "  (input, filtered, rebuilt; null in the gaps) for one record or with --signals.\n"
    "CSV: '#' lines stating the span, then one row per block and a last row \"record\".\n"
    "Several records or channels: one row per record and channel and \"totals\" (PRD and\n"
    "SNR of the summed squares, each record centred on its own mean); JSON {definitions,\n"
    "rows, block_rows (--blocks), totals, records}.";

const char* const beatsHelp =
    "\nBeats (what the coding does to the heartbeats; unscored when the rate is unknown):\n"
    "  a QRS detector after Pan and Tompkins, \"A Real-Time QRS Detection Algorithm\", IEEE\n"
    "  Trans. Biomed. Eng. 32(3), 1985, runs on the input and on the stitched rebuild; the\n"
    "  rebuild's beats are taken filter_delay samples earlier. Each is matched one to one\n"
    "  with the reference beats (--annotations: the annotation file's beat labels; without\n"
    "  it the beats found on the input, so the input scores 100 %) within 150 ms, from the\n"
    "  end of a 300 s learning period on (ANSI/AAMI EC57:2012; a record no longer is scored\n"
    "  whole):\n"
    "  Se  = TP / (TP + FN), +P = TP / (TP + FP), percent, on the input and on the rebuild\n"
    "  lost = beats on the input matching none on the rebuild; added = the reverse\n"
    "  RR error = |RR on the rebuild - the reference's RR| over the reference intervals\n"
    "        whose both ends were found, mean and largest, ms\n"
    "  apart: beats in samples no block recovers, in the gaps, or in a block's first\n"
    "        filter_delay filtered samples (its filters start from rest there, so those\n"
    "        samples are not the record's signal), counted there and in no other figure;\n"
    "        the coding figures keep every recovered sample.\n"
    "  JSON beats {reference_beats, input_beats, rebuild_beats (input numbers),\n"
    "  rebuild_beats_own_samples, input, rebuild {tp, fn, fp, se_percent, plus_p_percent},\n"
    "  lost, added, input_rr_error, rebuild_rr_error, unrecovered, warm_up_samples,\n"
    "  scored_ranges [{first, last}] (the input samples scored)}: run\n"
    "  sample numbers (add first_sample for the file's); rows beats_* and rr_error_*.";

}  // namespace

std::string figuresHelp() {
  const reconstruct::Span& span = reconstruct::recoverableSpan();
  std::string recovered;
  if (span.ranges.size() == 1 && span.ranges[0].first == 0) {
    const int length = span.ranges[0].count;
    recovered = fmt::format(
        "So a hop of {} or less recovers every sample but the record's last {}; a longer\n"
        "hop also leaves the gaps between the spans.",
        length, blockLength - length);
  } else {
    recovered = "So even a hop of 1 leaves samples between the spans unrecovered.";
  }
  return fmt::format(
             "Blocks: 1024 samples every --hop samples while a whole block fits; if samples are "
             "left\n"
             "after that, one more block ends at the record's last sample, so every sample is "
             "sent.\n"
             "Recoverable span: the coefficients determine {}; the\n"
             "rest of a block is not determined (the rebuild there is the minimum-norm guess).\n"
             "{} Every report lists the samples no block recovers.\n{}"
             "  \"delayed\"  x = the record's samples {} earlier: the node's two linear-phase\n"
             "             {}-tap filters delay the signal {} samples each, and the filtered\n"
             "             block follows the input that much later (JSON total_aligned; where\n"
             "             no earlier sample exists, at the record's start, it is left out);\n{}",
             spanText(), recovered, figuresHelpRest, filtersDelay(), filter_numTaps,
             filtersDelay() / 2, figuresHelpDefinitions) +
         beatsHelp;
}

std::vector<std::size_t> blockStarts(std::size_t samples, int hop) {
  if (hop < 1 || hop > blockLength) throw std::invalid_argument("evaluate: hop is 1..1024");
  std::vector<std::size_t> starts;
  if (samples < blockSize) return starts;
  for (std::size_t s = 0; s + blockSize <= samples; s += static_cast<std::size_t>(hop))
    starts.push_back(s);
  if (starts.back() + blockSize < samples) starts.push_back(samples - blockSize);
  return starts;
}

std::string spanText() {
  return fmt::format("samples {} of each {}-sample block",
                     rangesText(reconstruct::recoverableSpan().ranges), blockLength);
}

namespace {

// The samples a block's coefficients leave undetermined at its end, when the
// recoverable span is a block's first samples; else 0.
int undeterminedTail() {
  const auto& ranges = reconstruct::recoverableSpan().ranges;
  if (ranges.size() == 1 && ranges[0].first == 0) return blockLength - ranges[0].count;
  return 0;
}

std::size_t countOf(std::span<const sample_range::Range> ranges) {
  std::size_t n = 0;
  for (const auto& r : ranges) n += static_cast<std::size_t>(r.count);
  return n;
}

// Where the unrecovered samples are, in a few words.
std::string unrecoveredWhere(const evaluation::Record& record) {
  const int tail = undeterminedTail();
  const auto& lost = record.unrecovered;
  auto isTailOf = [&](const sample_range::Range& r, std::size_t end) {
    return tail > 0 && r.count == tail &&
           static_cast<std::size_t>(r.first) + static_cast<std::size_t>(r.count) == end;
  };
  bool blockTails = lost.size() == record.blocks.size();
  for (std::size_t i = 0; blockTails && i < lost.size(); ++i)
    blockTails = isTailOf(lost[i], record.blocks[i].start + blockSize);
  if (blockTails) return fmt::format("the last {} of each block", tail);
  bool segmentTails = lost.size() == record.segments.size();
  for (std::size_t i = 0; segmentTails && i < lost.size(); ++i) {
    const auto& seg = record.segments[i];
    segmentTails = isTailOf(
        lost[i], static_cast<std::size_t>(seg.first) + static_cast<std::size_t>(seg.count));
  }
  if (segmentTails) {
    return record.segments.size() == 1 ? fmt::format("the record's last {}", tail)
                                       : fmt::format("the last {} of each gap-free run", tail);
  }
  std::vector<sample_range::Range> shown;
  for (std::size_t i = 0; i < std::min<std::size_t>(3, lost.size()); ++i)
    shown.push_back({lost[i].first + static_cast<int>(record.firstSample), lost[i].count});
  return fmt::format("in {} run{}: {}{}", lost.size(), lost.size() == 1 ? "" : "s",
                     rangesText(shown), lost.size() > 3 ? ", ... (every run in JSON and CSV)" : "");
}

}  // namespace

std::string unrecoveredText(const evaluation::Record& record) {
  if (record.unrecovered.empty()) return "none: every coded sample is recovered";
  const std::size_t count = countOf(record.unrecovered);
  const std::size_t coded = evaluation::codedSamples(record);
  return fmt::format("{} sample{} of {} coded ({:.2f} %): {}", count, count == 1 ? "" : "s", coded,
                     100.0 * static_cast<double>(count) / static_cast<double>(coded),
                     unrecoveredWhere(record));
}

std::string missingText(const evaluation::Record& record) {
  const std::size_t short_ = countOf(record.tooShort);
  if (record.missing == 0 && short_ == 0) return "none";
  std::string out =
      fmt::format("{} sample{} missing (gaps)", record.missing, record.missing == 1 ? "" : "s");
  if (short_ > 0)
    out += fmt::format(", {} in {} gap-free run{} shorter than a block", short_,
                       record.tooShort.size(), record.tooShort.size() == 1 ? "" : "s");
  return out + ": skipped, not coded";
}

int warmUpFreeHop() {
  return coveringHop() - filtersDelay();
}

int coveringHop() {
  const int tail = undeterminedTail();
  return tail > 0 ? blockLength - tail : 1;
}

std::optional<std::size_t> parseSampleNumber(const std::string& text, double rateHz,
                                             std::string& error) {
  return record_file::parseTime(text, rateHz, error);
}

namespace {

bool isDirectory(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::is_directory(path, ignored);
}

// A directory's records: its RECORDS file (one name a line, as PhysioNet's databases
// list them), else its .hea files by name.
std::vector<std::string> recordsIn(const std::string& dir, std::string& error) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  const fs::path list = fs::path(dir) / "RECORDS";
  if (std::FILE* f = std::fopen(list.c_str(), "r")) {
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
      std::string name(line);
      while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())))
        name.pop_back();
      while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front())))
        name.erase(name.begin());
      if (!name.empty() && name[0] != '#') out.push_back((fs::path(dir) / name).string());
    }
    std::fclose(f);
    if (out.empty()) error = fmt::format("{}: lists no record", list.string());
    return out;
  }
  std::error_code failed;
  for (const auto& entry : fs::directory_iterator(dir, failed)) {
    if (entry.path().extension() == ".hea") out.push_back(entry.path().string());
  }
  std::sort(out.begin(), out.end());
  if (failed)
    error = fmt::format("{}: cannot list: {}", dir, failed.message());
  else if (out.empty())
    error = fmt::format("{}: no RECORDS file and no .hea file", dir);
  return out;
}

// The channels a record has, numbered from 1 as --channel takes them.
std::vector<std::string> channelsOf(const std::string& path, const record_file::Options& options,
                                    std::string& error) {
  const record_file::Channels found = record_file::channels(path, options);
  if (!found.ok) {
    error = found.error;
    return {};
  }
  std::vector<std::string> out;
  for (std::size_t k = 1; k <= found.signals.size(); ++k) out.push_back(std::to_string(k));
  return out;
}

}  // namespace

std::vector<Job> jobs(const Options& options, std::string& error) {
  std::vector<Job> out;
  for (const std::string& given : options.paths) {
    std::vector<std::string> records{given};
    if (isDirectory(given)) {
      records = recordsIn(given, error);
      if (!error.empty()) return {};
    }
    for (const std::string& path : records) {
      if (!options.allChannels) {
        out.push_back({path, options.read.channel});
        continue;
      }
      for (const std::string& channel : channelsOf(path, options.read, error))
        out.push_back({path, channel});
      if (!error.empty()) return {};
    }
  }
  return out;
}

namespace {

// Blocks sent to a node in one exchange: a few at a time keeps the requests in memory
// small whatever the record's length.
constexpr std::size_t nodeBatch = 64;

enum Stitched : uint8_t { none, guessed, recovered };

// Gap-free runs of the record: of at least a block (coded) and shorter ones (skipped).
void splitAtGaps(const std::vector<double>& samples, evaluation::Record& record) {
  std::vector<bool> finite(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) finite[i] = !std::isnan(samples[i]);
  for (const auto& run : runsOf(finite)) {
    (static_cast<std::size_t>(run.count) >= blockSize ? record.segments : record.tooShort)
        .push_back(run);
  }
  record.missing = static_cast<std::size_t>(std::count(finite.begin(), finite.end(), false));
}

// What one run of the record keeps while its blocks come in: each block's samples
// are stitched as it arrives, so no block's signals need be kept for it.
struct Stitching {
  std::vector<uint8_t> state;
  std::vector<bool> warm;   // stitched from a block's filter warm-up
  std::size_t plotted = 0;  // the block whose signals are kept for a plot
};

void stitchBlock(const evaluation::Block& block, Stitching& s, evaluation::Record& record) {
  const std::vector<bool>& determined = reconstruct::recoverableSpan().determined;
  for (std::size_t i = 0; i < blockSize; ++i) {
    const std::size_t at = block.start + i;
    if ((determined[i] && s.state[at] != recovered) || s.state[at] == none) {
      s.state[at] = determined[i] ? recovered : guessed;
      s.warm[at] = i < static_cast<std::size_t>(record.delay);
      record.filtered[at] = block.filtered[i];
      record.rebuilt[at] = block.rebuilt[i];
    }
  }
}

// The record's samples `delay` earlier where they are in the same segment, else NaN.
std::vector<double> delayedInput(const evaluation::Record& record) {
  std::vector<double> out(record.samples.size(), std::nan(""));
  const auto d = static_cast<std::size_t>(record.delay);
  for (const auto& seg : record.segments) {
    const auto first = static_cast<std::size_t>(seg.first);
    for (std::size_t at = first + d; at < first + static_cast<std::size_t>(seg.count); ++at)
      out[at] = record.samples[at - d];
  }
  return out;
}

// Keeps the ranges' samples where `valid` is not NaN.
std::vector<sample_range::Range> whereValid(std::span<const sample_range::Range> ranges,
                                            const std::vector<double>& valid) {
  std::vector<bool> on(valid.size(), false);
  for (const auto& r : ranges) {
    for (int i = r.first; i < r.first + r.count; ++i)
      on[static_cast<std::size_t>(i)] = !std::isnan(valid[static_cast<std::size_t>(i)]);
  }
  return runsOf(on);
}

// The beats on the input and on the rebuild. Samples the rebuild does not recover, and
// those stitched from a block's first `delay` filtered samples (its filters start from
// rest there, so they are not the record's signal), are scored apart.
void assessBeats(const Stitching& s, const std::vector<std::int64_t>* reference,
                 evaluation::Record& record) {
  if (!(record.frequencyHz > 0)) return;
  beats::AssessmentInput in;
  in.rateHz = record.frequencyHz;
  in.input = record.samples;
  in.rebuild = record.rebuilt;
  in.delay = record.delay;
  if (reference) in.reference = std::span<const std::int64_t>(*reference);
  in.unrecovered.assign(s.state.size(), false);
  for (std::size_t at = 0; at < s.state.size(); ++at) {
    const bool warm = s.state[at] == recovered && s.warm[at];
    in.unrecovered[at] = s.state[at] != recovered || warm;
    record.warmUp += warm ? 1 : 0;
  }
  record.beats = beats::assessRebuild(in);
}

void finishRecord(const Stitching& s, const std::vector<std::int64_t>* reference,
                  evaluation::Record& record) {
  std::vector<bool> lost(s.state.size());
  std::vector<bool> kept(s.state.size());
  for (std::size_t at = 0; at < s.state.size(); ++at) {
    lost[at] = s.state[at] == guessed;
    kept[at] = s.state[at] == recovered;
  }
  record.unrecovered = runsOf(lost);
  const std::vector<sample_range::Range> span = runsOf(kept);
  const std::vector<double> earlier = delayedInput(record);
  const std::vector<sample_range::Range> spanEarlier = whereValid(span, earlier);
  const std::vector<sample_range::Range> allEarlier = whereValid(record.segments, earlier);
  auto both = [&](const std::vector<double>& x, std::span<const sample_range::Range> on,
                  std::span<const sample_range::Range> all) {
    return figures::BlockError{figures::compare(x, record.rebuilt, on),
                               figures::compare(x, record.rebuilt, all)};
  };
  record.coding = both(record.filtered, span, record.segments);
  record.total = both(record.samples, span, record.segments);
  record.totalAligned = both(earlier, spanEarlier, allEarlier);
  record.filtering = {figures::compare(earlier, record.filtered, spanEarlier),
                      figures::compare(earlier, record.filtered, allEarlier)};
  record.costs = sumCosts(record.blocks);
  assessBeats(s, reference, record);
}

diag::Reporter& reporterOf(const Options& options) {
  return options.reporter != nullptr ? *options.reporter : diag::standardError();
}

// The model's reply to one request, checked as a reply reader checks it.
int modelReply(const send::Request& request, wire::Reply& reply, diag::Reporter& out) {
  // A fresh node per block: a whole block's reply depends on that block alone.
  const model::Result answered = model::run(request.bytes);
  if (!answered.clean) {
    out.error(fmt::format("the model could not answer: {}", answered.problem));
    return exit_status::error;
  }
  const wire::ReplyCheck check = wire::checkReply(answered.replies);
  if (!check.ok) {
    out.error(diag::trimmed(fmt::format("{}: the model's reply breaks the format: {}", request.name,
                                        wire::describeFault(answered.replies, check.fault))));
    return exit_status::badReply;
  }
  reply = check.reply;
  return exit_status::done;
}

// The requests' replies, from the model or the node, checked as a reply reader checks them.
int answer(const Options& options, const std::vector<send::Request>& requests,
           const std::function<std::string(std::size_t)>& progress,
           std::vector<wire::Reply>& replies) {
  replies.clear();
  diag::Reporter& out = reporterOf(options);
  if (options.node) {
    send::Options node = *options.node;
    node.progressLabel = progress;
    node.reporter = &out;
    std::vector<report::Exchange> exchanges;
    const int status = send::run(requests, node, exchanges);
    if (status != exit_status::done) return status;
    if (exchanges.size() != requests.size()) {
      out.error(fmt::format("{} replies for {} blocks", exchanges.size(), requests.size()));
      return exit_status::error;
    }
    for (std::size_t b = 0; b < exchanges.size(); ++b) {
      // A full block's reply is the model's or send has failed: say so if that changes.
      if (exchanges[b].verdict != report::Verdict::verified) {
        out.error(fmt::format("{}: the node's reply was not verified against the model",
                              requests[b].name));
        return exit_status::mismatch;
      }
      replies.push_back(exchanges[b].reply);
    }
    return exit_status::done;
  }
  for (const send::Request& request : requests) {
    wire::Reply reply;
    if (const int status = modelReply(request, reply, out); status != exit_status::done)
      return status;
    replies.push_back(std::move(reply));
  }
  return exit_status::done;
}

// Runs work(0..n-1) on up to `jobs` threads (0: one a core); the status of the lowest
// index that failed, as a single thread stopping at its first failure would return.
int forEachIndex(std::size_t n, int jobs, const std::function<int(std::size_t)>& work) {
  const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
  const std::size_t threads =
      std::min<std::size_t>(n, jobs > 0 ? static_cast<std::size_t>(jobs) : cores);
  std::vector<int> status(n, exit_status::done);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto worker = [&] {
    for (std::size_t k = next++; k < n && !failed; k = next++) {
      status[k] = work(k);
      if (status[k] != exit_status::done) failed = true;
    }
  };
  if (threads <= 1) {
    worker();
  } else {
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
    for (std::thread& t : pool) t.join();
  }
  for (int s : status)
    if (s != exit_status::done) return s;
  return exit_status::done;
}

// One block's figures from its reply, the chain run on the host giving what the reply
// does not carry. An empty block (start unchanged) with the error reported on failure.
int measureBlock(const std::vector<double>& samples, std::size_t start, const wire::Reply& reply,
                 const std::string& name, int delay, evaluation::Block& block,
                 diag::Reporter& out) {
  std::vector<float> stored;
  stored.reserve(blockSize);
  for (std::size_t i = 0; i < blockSize; ++i)
    stored.push_back(wire::formatSample(samples[start + i]).stored);
  const chain::Block chained = chain::run(stored);
  if (const std::string why = chainDisagreement(chained, reply); !why.empty()) {
    out.error(
        fmt::format("{}: the chain run on the host and the reply disagree ({}): the filtered "
                    "block and thresholds would not be the reply's, so no figures",
                    name, why));
    return exit_status::error;
  }
  const reconstruct::Span& span = reconstruct::recoverableSpan();
  block.start = start;
  block.input.assign(samples.begin() + static_cast<std::ptrdiff_t>(start),
                     samples.begin() + static_cast<std::ptrdiff_t>(start + blockSize));
  block.filtered.assign(chained.filtered.begin(), chained.filtered.end());
  block.coefficients = reply.coefficients;
  for (std::size_t l = 0; l < block.thresholds.size(); ++l)
    block.thresholds[l] = chained.thresholds[l];
  block.rebuilt = reconstruct::rebuild(block.coefficients);
  block.coding = figures::compareBlock(block.filtered, block.rebuilt, span.ranges);
  block.total = figures::compareBlock(block.input, block.rebuilt, span.ranges);
  block.totalAligned = alignedFigures(samples, start, block.rebuilt, span.ranges, delay);
  block.filtering = alignedFigures(samples, start, block.filtered, span.ranges, delay);
  block.costs = figures::costs(blockSize, reply);
  return exit_status::done;
}

void dropSignals(evaluation::Block& block) {
  block.input = {};
  block.filtered = {};
  block.coefficients = {};
  block.rebuilt = {};
}

// Done / total over the whole run, with the record being run.
struct Progress {
  const Bar* bar = nullptr;
  std::size_t job = 0;
  std::size_t jobs = 1;
};

// The same warning as send gives, for the first few samples of the record.
struct Inexact {
  std::size_t count = 0;
  std::vector<std::pair<std::size_t, double>> shown;
};

void warnInexact(const std::string& name, const Inexact& inexact, diag::Reporter& out) {
  if (inexact.count == 0) return;
  std::string text = fmt::format(
      "{}: {} sample{} not reproduced exactly in single precision by a "
      "{}-character field:",
      name, inexact.count, inexact.count == 1 ? " is" : "s are", wire::sampleFieldLength);
  for (const auto& [at, value] : inexact.shown) {
    const wire::SampleField field = wire::formatSample(value);
    text += fmt::format("\n  sample {}: {} is sent as \"{}\", which the node reads as {}", at,
                        value, std::string(field.text.begin(), field.text.end()), field.stored);
  }
  if (inexact.count > inexact.shown.size()) text += "\n  ...";
  out.warning(std::move(text));
}

int runOne(const Options& options, const std::string& name, const record_file::Record& read,
           std::size_t firstSample, const std::vector<std::int64_t>* reference,
           evaluation::Record& record, const Progress& progress) {
  const std::vector<double>& samples = read.samples;
  diag::Reporter& out = reporterOf(options);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (!std::isnan(samples[i]) && !std::isfinite(static_cast<float>(samples[i]))) {
      out.error(
          fmt::format("{}: sample {} is {} in single precision: the figures of a block "
                      "holding it would mean nothing",
                      name, firstSample + i, static_cast<float>(samples[i])));
      return exit_status::error;
    }
  }
  if (options.hop < 1 || options.hop > blockLength)
    throw std::invalid_argument("evaluate: hop is 1..1024");
  record = {};
  record.name = name;
  record.frequencyHz = read.frequencyHz;
  record.units = read.units;
  record.hop = options.hop;
  record.delay = filtersDelay();
  record.format = read.format;
  record.channel = read.channelName;
  record.bitsPerSample = options.bits.value_or(read.bitsPerSample);
  record.firstSample = firstSample;
  record.length = samples.size();
  splitAtGaps(samples, record);
  if (record.segments.empty()) {
    out.error(fmt::format("{}: {} sample{} ({} missing), no gap-free run of a block of {}", name,
                          samples.size(), samples.size() == 1 ? "" : "s", record.missing,
                          blockLength));
    return exit_status::error;
  }
  record.samples = samples;
  record.filtered.assign(samples.size(), std::nan(""));
  record.rebuilt.assign(samples.size(), std::nan(""));
  record.node = options.node ? options.node->port : "model";

  // Every block in order, a batch at a time; each stitched as it comes.
  std::vector<std::size_t> starts;
  for (const auto& seg : record.segments) {
    for (std::size_t s : blockStarts(static_cast<std::size_t>(seg.count), options.hop))
      starts.push_back(static_cast<std::size_t>(seg.first) + s);
  }
  auto label = [&](std::size_t done) {
    const double fraction = (static_cast<double>(progress.job) +
                             static_cast<double>(done) / static_cast<double>(starts.size())) /
                            static_cast<double>(progress.jobs);
    const std::string where =
        progress.jobs > 1 ? fmt::format("record {}/{}, ", progress.job + 1, progress.jobs) : "";
    return Bar::label(fraction, fmt::format("{}{}/{} blocks", where, done, starts.size()));
  };
  Stitching stitching;
  stitching.state.assign(samples.size(), none);
  stitching.warm.assign(samples.size(), false);
  Inexact inexact;
  std::vector<wire::Reply> replies;
  for (std::size_t first = 0; first < starts.size(); first += nodeBatch) {
    const std::size_t end = std::min(starts.size(), first + nodeBatch);
    std::vector<send::Request> requests;
    for (std::size_t b = first; b < end; ++b) {
      const std::span<const double> block(samples.data() + starts[b], blockSize);
      std::vector<std::size_t> fields;
      requests.push_back({fmt::format("{} block {}", name, b + 1), blockSize, 0,
                          wire::buildRequest(block, &fields)});
      for (std::size_t i : fields) {
        if (inexact.shown.size() < 5)
          inexact.shown.emplace_back(firstSample + starts[b] + i, samples[starts[b] + i]);
        ++inexact.count;
      }
    }
    if (progress.bar) progress.bar->show(label(first));
    // Each block's reply and figures depend on that block alone, so the batch's blocks
    // run on all the threads asked for; they are stitched in order below.
    std::vector<evaluation::Block> measured(end - first);
    int status = exit_status::done;
    if (options.node) {
      status = answer(
          options, requests, [&](std::size_t r) { return label(first + r); }, replies);
    }
    if (status == exit_status::done) {
      status = forEachIndex(end - first, options.jobs, [&](std::size_t k) {
        wire::Reply own;
        if (!options.node) {
          if (const int answered = modelReply(requests[k], own, out); answered != exit_status::done)
            return answered;
        }
        return measureBlock(samples, starts[first + k], options.node ? replies[k] : own,
                            requests[k].name, record.delay, measured[k], out);
      });
    }
    if (status != exit_status::done) return status;
    for (std::size_t b = first; b < end; ++b) {
      evaluation::Block& block = measured[b - first];
      stitchBlock(block, stitching, record);
      record.blocks.push_back(std::move(block));
      // The plot shows the block of the largest coding PRDN, the first of them.
      const std::size_t last = record.blocks.size() - 1;
      if (options.keep == Keep::everything) continue;
      if (options.keep == Keep::plotted &&
          (last == 0 || record.blocks[last].coding.span.prdn >
                            record.blocks[stitching.plotted].coding.span.prdn)) {
        if (last != 0) dropSignals(record.blocks[stitching.plotted]);
        stitching.plotted = last;
      } else {
        dropSignals(record.blocks[last]);
      }
    }
  }
  if (progress.bar) progress.bar->show(label(starts.size()));
  warnInexact(name, inexact, out);
  finishRecord(stitching, reference, record);
  return exit_status::done;
}

int runJob(const Options& options, const Job& job, evaluation::Record& record,
           const Progress& progress) {
  record_file::Options read = options.read;
  read.channel = job.channel;
  read.allowNonfinite = true;  // missing samples are gaps; infinities are refused below
  record_file::Result got = record_file::read(job.path, read);
  diag::Reporter& out = reporterOf(options);
  if (!got.ok) {
    out.error(got.error);
    return exit_status::error;
  }
  for (const std::string& warning : got.warnings) out.warning(warning);
  record_file::Record windowed = std::move(got.record);
  std::string error;
  const std::optional<std::size_t> from =
      options.from.empty() ? std::optional<std::size_t>(0)
                           : parseSampleNumber(options.from, windowed.frequencyHz, error);
  const std::optional<std::size_t> to =
      options.to.empty() ? std::optional<std::size_t>(windowed.samples.size())
                         : parseSampleNumber(options.to, windowed.frequencyHz, error);
  if (!from || !to) {
    out.error(fmt::format("{}: {}", recordName(job.path), error));
    return exit_status::error;
  }
  if (*from >= *to || *to > windowed.samples.size()) {
    out.error(
        fmt::format("{}: the window {}..{} (samples from 0, the end exclusive) is not "
                    "inside its {} samples",
                    recordName(job.path), *from, *to, windowed.samples.size()));
    return exit_status::error;
  }
  std::optional<std::vector<std::int64_t>> reference;
  if (!options.annotations.empty()) {
    const std::string path = beats::annotationPath(job.path, options.annotations);
    const beats::ReadResult annotations =
        beats::readAnnotations(path, static_cast<std::int64_t>(windowed.samples.size()));
    if (!annotations.ok) {
      out.error(annotations.error);
      return exit_status::error;
    }
    reference = beats::beatsInWindow(beats::beatSamples(annotations.annotations),
                                     static_cast<std::int64_t>(*from),
                                     static_cast<std::int64_t>(*to - *from));
  }
  // In place: a long record is not copied for its window.
  windowed.samples.resize(*to);
  windowed.samples.erase(windowed.samples.begin(),
                         windowed.samples.begin() + static_cast<std::ptrdiff_t>(*from));
  const std::string name =
      recordName(job.path) +
      (windowed.channelName.empty() && job.channel.empty()
           ? ""
           : fmt::format(" channel {}",
                         windowed.channelName.empty() ? job.channel : windowed.channelName));
  const int status =
      runOne(options, name, windowed, *from, reference ? &*reference : nullptr, record, progress);
  if (status == exit_status::done) {
    record.name = recordName(job.path);
    // A channel the file does not name is named by the number it was asked for.
    if (record.channel.empty()) record.channel = job.channel;
  }
  return status;
}

}  // namespace

int run(const Options& options, const Job& job, evaluation::Record& record) {
  return runJob(options, job, record, Progress{});
}

int run(const Options& options, const std::string& name, const record_file::Record& read,
        evaluation::Record& record) {
  return runOne(options, name, read, 0, nullptr, record, Progress{});
}

int runAll(const Options& options, const std::vector<Job>& jobs,
           const std::function<int(evaluation::Record&)>& done) {
  const Bar bar(options.progress);
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    evaluation::Record record;
    const int status = runJob(options, jobs[j], record, {&bar, j, jobs.size()});
    if (status != exit_status::done) return status;
    if (const int after = done(record); after != exit_status::done) return after;
  }
  bar.finish();
  return exit_status::done;
}

namespace {

// The beat figures of a row: one record's, or the sums of several (gross Se and +P from
// the summed counts, the RR error's mean weighted by its intervals).
struct BeatRow {
  beats::Scores input, rebuild;
  std::size_t lost = 0, added = 0, apart = 0;
  beats::RrError rr;
};

std::optional<BeatRow> beatRow(const evaluation::Record& r) {
  if (!r.beats) return std::nullopt;
  const beats::Comparison& c = r.beats->comparison;
  return BeatRow{c.input, c.rebuild, c.lost, c.added, c.referenceUnrecovered, c.rebuildRr};
}

BeatRow& operator+=(BeatRow& sum, const BeatRow& one) {
  sum.input += one.input;
  sum.rebuild += one.rebuild;
  sum.lost += one.lost;
  sum.added += one.added;
  sum.apart += one.apart;
  if (one.rr.intervals > 0) {
    const auto n = static_cast<double>(sum.rr.intervals);
    const auto m = static_cast<double>(one.rr.intervals);
    sum.rr.meanMs =
        sum.rr.intervals == 0 ? one.rr.meanMs : (sum.rr.meanMs * n + one.rr.meanMs * m) / (n + m);
    sum.rr.largestMs =
        sum.rr.intervals == 0 ? one.rr.largestMs : std::max(sum.rr.largestMs, one.rr.largestMs);
    sum.rr.intervals += one.rr.intervals;
  }
  return sum;
}

void beatColumns(nlohmann::ordered_json& j, const std::optional<BeatRow>& b) {
  auto count = [&](std::size_t n) { return b ? nlohmann::ordered_json(n) : nullptr; };
  auto figure = [&](double v) { return b ? nlohmann::ordered_json(number(v)) : nullptr; };
  j["beats_reference"] = count(b ? b->rebuild.truePositives + b->rebuild.falseNegatives : 0);
  j["beats_input_se"] = figure(b ? b->input.sensitivity() : 0);
  j["beats_input_pp"] = figure(b ? b->input.positivePredictivity() : 0);
  j["beats_rebuild_se"] = figure(b ? b->rebuild.sensitivity() : 0);
  j["beats_rebuild_pp"] = figure(b ? b->rebuild.positivePredictivity() : 0);
  j["beats_lost"] = count(b ? b->lost : 0);
  j["beats_added"] = count(b ? b->added : 0);
  j["rr_error_mean_ms"] = figure(b ? b->rr.meanMs : 0);
  j["rr_error_largest_ms"] = figure(b ? b->rr.largestMs : 0);
  j["beats_apart"] = count(b ? b->apart : 0);
}

// A row of the summary and of its CSV and JSON: a record and channel, one of its
// blocks, or the totals. Further column groups join as keys here and columns below.
nlohmann::ordered_json rowJson(const evaluation::Record& record, const std::string& row,
                               std::size_t first, std::size_t last, std::size_t blocks,
                               const figures::Costs& costs, double originalBits,
                               const figures::Error& coding, const figures::Error& delayed,
                               const figures::Error& filtering, std::size_t samples,
                               std::size_t missing, std::size_t unrecovered,
                               const std::optional<BeatRow>& beatFigures = std::nullopt) {
  nlohmann::ordered_json j;
  j["record"] = record.name;
  j["channel"] = record.channel;
  j["rate_hz"] = number(record.frequencyHz);
  j["units"] = record.units;
  j["bits"] = record.bitsPerSample;
  j["row"] = row;
  j["first"] = first;
  j["last"] = last;
  j["samples"] = samples;
  j["missing"] = missing;
  j["unrecovered"] = unrecovered;
  j["blocks"] = blocks;
  j["request_bytes"] = costs.requestBytes;
  j["reply_bytes"] = costs.replyBytes;
  j["wire_ratio"] = number(costs.ratio);
  j["original_bits"] = number(originalBits);
  j["reply_bits"] = 8 * costs.replyBytes;
  const double cr = originalBits / (8.0 * static_cast<double>(costs.replyBytes));
  j["cr_bits"] = number(cr);
  for (const auto& [name, e] : {std::pair<const char*, const figures::Error&>{"coding", coding},
                                {"delayed", delayed},
                                {"filters", filtering}}) {
    j[fmt::format("{}_samples", name)] = e.samples;
    j[fmt::format("{}_prd", name)] = number(e.prd);
    j[fmt::format("{}_prdn", name)] = number(e.prdn);
    j[fmt::format("{}_snr_db", name)] = number(e.snrDb);
    j[fmt::format("{}_largest", name)] = number(e.largest);
  }
  j["qs"] = number(evaluation::qualityScore(cr, coding.prd));
  j["filters_share"] = number(100.0 * filtering.errorSum / (filtering.errorSum + coding.errorSum));
  beatColumns(j, beatFigures);
  return j;
}

nlohmann::ordered_json recordRow(const evaluation::Record& r) {
  const std::size_t coded = evaluation::codedSamples(r);
  return rowJson(r, "record", r.firstSample, r.firstSample + r.length - 1, r.blocks.size(), r.costs,
                 r.bitsPerSample > 0 ? static_cast<double>(coded) * r.bitsPerSample : std::nan(""),
                 r.coding.span, r.totalAligned.span, r.filtering.span, r.length, r.missing,
                 evaluation::unrecoveredSamples(r), beatRow(r));
}

nlohmann::ordered_json blockRow(const evaluation::Record& r, std::size_t b) {
  const evaluation::Block& block = r.blocks[b];
  const std::size_t first = r.firstSample + block.start;
  return rowJson(
      r, fmt::format("{}", b + 1), first, first + blockSize - 1, 1, block.costs,
      r.bitsPerSample > 0 ? static_cast<double>(blockSize) * r.bitsPerSample : std::nan(""),
      block.coding.span, block.totalAligned.span, block.filtering.span, blockSize, 0, 0);
}

struct Column {
  const char* key;
  const char* title;
  int width;
  int precision;  // of a number; -1: as it is
};

const Column summaryColumns[] = {
    {"record", "record", 18, -1},
    {"channel", "channel", 8, -1},
    {"rate_hz", "Hz", 6, -1},
    {"units", "units", 6, -1},
    {"bits", "bits", 4, -1},
    {"samples", "samples", 9, -1},
    {"missing", "missing", 8, -1},
    {"unrecovered", "unrecov", 8, -1},
    {"blocks", "blocks", 6, -1},
    {"cr_bits", "CR", 7, 2},
    {"wire_ratio", "wire", 6, 2},
    {"coding_prd", "PRD%", 7, 3},
    {"coding_prdn", "PRDN%", 7, 3},
    {"coding_snr_db", "SNRdB", 6, 2},
    {"qs", "QS", 7, 3},
    {"delayed_prd", "inPRD%", 7, 2},
    {"filters_share", "filt%", 6, 1},
    {"beats_reference", "beats", 6, -1},
    {"beats_input_se", "inSe%", 6, 2},
    {"beats_input_pp", "in+P%", 6, 2},
    {"beats_rebuild_se", "Se%", 6, 2},
    {"beats_rebuild_pp", "+P%", 6, 2},
    {"beats_lost", "lost", 5, -1},
    {"beats_added", "added", 5, -1},
    {"rr_error_mean_ms", "RRms", 6, 1},
    {"rr_error_largest_ms", "RRmax", 6, 1},
    {"beats_apart", "apart", 5, -1},
};

std::string cell(const nlohmann::ordered_json& value, const Column& c) {
  std::string text;
  if (value.is_number_float() && c.precision >= 0) {
    text = fmt::format("{:.{}f}", value.get<double>(), c.precision);
  } else if (value.is_string()) {
    text = value.get<std::string>();
  } else if (value.is_null()) {
    text = "-";
  } else {
    text = value.dump();
  }
  if (static_cast<int>(text.size()) > c.width && c.precision < 0 && value.is_string())
    text = "..." + text.substr(text.size() - static_cast<std::size_t>(c.width) + 3);
  return c.precision < 0 && value.is_string() ? fmt::format("{:<{}}", text, c.width)
                                              : fmt::format("{:>{}}", text, c.width);
}

std::string rowsTable(const std::vector<nlohmann::ordered_json>& rows) {
  std::string out;
  for (const Column& c : summaryColumns) out += fmt::format("{:<{}} ", c.title, c.width);
  out += "\n";
  for (const auto& row : rows) {
    std::string line;
    for (const Column& c : summaryColumns) line += cell(row[c.key], c) + " ";
    out += line + "\n";
  }
  return out;
}

std::string csvValue(const nlohmann::ordered_json& v) {
  if (v.is_null()) return "";  // a figure the row does not have (a block's beats)
  if (!v.is_string()) return v.dump();
  std::string s = v.get<std::string>();
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string quoted = "\"";
  for (char c : s) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

bool writeRows(const std::string& path, const std::vector<std::string>& comments,
               const std::vector<nlohmann::ordered_json>& rows, std::string& error) {
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(path.c_str(), "w"), &std::fclose);
  if (!out) {
    error = fmt::format("{}: cannot write: {}", path, std::strerror(errno));
    return false;
  }
  FILE* f = out.get();
  for (const auto& c : comments) fmt::print(f, "# {}\n", c);
  if (!rows.empty()) {
    std::vector<std::string> keys;
    for (const auto& item : rows.front().items()) keys.push_back(item.key());
    fmt::print(f, "{}\n", fmt::join(keys, ","));
    for (const auto& row : rows) {
      std::vector<std::string> cells;
      cells.reserve(keys.size());
      for (const auto& key : keys) cells.push_back(csvValue(row[key]));
      fmt::print(f, "{}\n", fmt::join(cells, ","));
    }
  }
  if (std::fflush(f) != 0) {
    error = fmt::format("{}: cannot write: {}", path, std::strerror(errno));
    return false;
  }
  return true;
}

const char* const beatsDefinition =
    "beats: QRS complexes found by the detector (Pan and Tompkins 1985) on the input and on "
    "the rebuild; the rebuild's beats taken filter_delay samples earlier; each matched one to "
    "one with a reference beat (the annotations, else the beats found on the input) within "
    "150 ms, from the end of a 300 s learning period on (ANSI/AAMI EC57; a shorter record "
    "is scored whole); Se = TP / (TP + FN), +P = TP / (TP + FP), percent; lost = beats on the "
    "input matching none on the rebuild, added = the reverse; RR error = |RR on the rebuild "
    "- RR of the reference| over intervals whose both ends were found, mean and largest, ms; "
    "beats in unrecovered samples or in a block's first filter_delay filtered samples (its "
    "filters start from rest) are counted apart and in no other figure";

const char* const rowsDefinition =
    "sample numbers count from 0 at the file's first sample; first..last inclusive; CR = "
    "original_bits (coded samples x bits, the stored resolution) / reply_bits (8 x reply "
    "bytes); wire_ratio = request bytes / reply bytes; PRD, PRDN, SNR on the recovered "
    "samples: coding = rebuilt against filtered, delayed = rebuilt against the input "
    "filter_delay samples earlier, filters = filtered against that input; QS = CR / coding "
    "PRD; filters_share = filters' squared error / (filters' + coding's), percent";

std::vector<std::string> recordComments(const evaluation::Record& record) {
  return {
      fmt::format("{}{}: {} samples from sample {}, {} Hz, units {}, {} bits a sample, hop "
                  "{}, through the {}",
                  record.name, record.channel.empty() ? "" : " channel " + record.channel,
                  record.length, record.firstSample, record.frequencyHz,
                  record.units.empty() ? "unknown" : record.units,
                  record.bitsPerSample > 0 ? fmt::format("{}", record.bitsPerSample) : "unknown",
                  record.hop, record.node),
      fmt::format("recoverable span: {}", spanText()),
      fmt::format("missing: {}", missingText(record)),
      fmt::format("unrecovered: {}", unrecoveredText(record)),
      rowsDefinition,
      beatsDefinition};
}

std::string beatsText(const evaluation::Record& record) {
  if (!record.beats) return "Beats: not scored (the sampling rate is unknown)\n\n";
  const beats::Assessment& a = *record.beats;
  const beats::Comparison& c = a.comparison;
  auto scores = [](const beats::Scores& s) {
    return fmt::format("Se {:.2f} %, +P {:.2f} % (TP {}, FN {}, FP {})", s.sensitivity(),
                       s.positivePredictivity(), s.truePositives, s.falseNegatives,
                       s.falsePositives);
  };
  auto rr = [](const beats::RrError& e) {
    return fmt::format("mean {:.1f} ms, largest {:.1f} ms over {} intervals", e.meanMs, e.largestMs,
                       e.intervals);
  };
  return fmt::format(
      "Beats (QRS detector after Pan and Tompkins 1985; matched one to one within 150 ms, "
      "ANSI/AAMI EC57),\n"
      "  against {} ({} beats), scored from sample {} ({:g} s); the rebuild aligned {} "
      "samples earlier:\n"
      "  on the input:   {}; RR error {}\n"
      "  on the rebuild: {}; RR error {}\n"
      "  lost (on the input, not the rebuild) {}, added {}\n"
      "  apart, in unrecovered samples or a block's filter warm-up ({} samples): reference "
      "{}, input {}, rebuild {}{}\n\n",
      a.annotated ? "the reference annotations" : "the beats found on the input",
      a.reference.size(), record.firstSample + static_cast<std::size_t>(c.scoredFrom),
      static_cast<double>(c.scoredFrom) / record.frequencyHz, record.delay, scores(c.input),
      rr(c.inputRr), scores(c.rebuild), rr(c.rebuildRr), c.lost, c.added, record.warmUp,
      c.referenceUnrecovered, c.inputUnrecovered, c.rebuildUnrecovered,
      record.warmUp > 0 && record.hop > warmUpFreeHop()
          ? fmt::format("\n  (a hop of {} or less stitches every sample from past a block's "
                        "warm-up)",
                        warmUpFreeHop())
          : std::string());
}

}  // namespace

std::string table(const evaluation::Record& record, bool blockRows) {
  std::string out;
  out += fmt::format(
      "{}: {}{} samples{}{}, {} block{} of {} at hop {}, through the {}\n", record.name,
      record.channel.empty() ? "" : fmt::format("channel {}, ", record.channel), record.length,
      record.units.empty() ? " (units unknown)" : fmt::format(" ({})", record.units),
      record.frequencyHz > 0 ? fmt::format(" at {:g} Hz", record.frequencyHz) : " (rate unknown)",
      record.blocks.size(), record.blocks.size() == 1 ? "" : "s", blockLength, record.hop,
      record.node == "model" ? "model" : "node on " + record.node);
  out += fmt::format("sample numbers: from 0 at the file's first sample; this run {}..{}\n",
                     record.firstSample, record.firstSample + record.length - 1);
  out += fmt::format("missing: {}\n", missingText(record));
  out += fmt::format("recoverable span: {}\n", spanText());
  out += fmt::format("unrecovered: {}\n", unrecoveredText(record));
  out += fmt::format("stitched: {}\n", stitchingText);
  const nlohmann::ordered_json row = recordRow(record);
  out += fmt::format(
      "\nOn the recovered samples ({}):\n"
      "  CR {} (bits: {} samples x {} bits over {} reply bits), wire ratio {:.2f}\n"
      "  coding PRD {:.3f} %, PRDN {:.3f} %, SNR {:.2f} dB; QS = CR/PRD {}\n"
      "  against the input {} samples earlier: PRD {:.3f} %; of its squared error the filters "
      "make {} %, the coding the rest\n\n",
      record.coding.span.samples, cell(row["cr_bits"], {"", "", 0, 2}),
      evaluation::codedSamples(record),
      record.bitsPerSample > 0 ? fmt::format("{}", record.bitsPerSample) : "unknown (--bits)",
      8 * record.costs.replyBytes, record.costs.ratio, record.coding.span.prd,
      record.coding.span.prdn, record.coding.span.snrDb, cell(row["qs"], {"", "", 0, 3}),
      record.delay, record.totalAligned.span.prd, cell(row["filters_share"], {"", "", 0, 1}));
  out += beatsText(record);
  out += "Costs   samples          request    reply    wire  values  zeros d1/d2/d3/d4/a4\n";
  auto costRow = [](const std::string& label, const std::string& range, const figures::Costs& c) {
    return fmt::format("{:<7} {:<15} {:>8} {:>8} {:>7.2f} {:>7}  {}\n", label, range,
                       c.requestBytes, c.replyBytes, c.ratio, c.valuesSent, zerosText(c));
  };
  for (std::size_t b = 0; blockRows && b < record.blocks.size(); ++b) {
    const auto& block = record.blocks[b];
    out += costRow(fmt::format("{}", b + 1),
                   fmt::format("{}..{}", record.firstSample + block.start,
                               record.firstSample + block.start + blockSize - 1),
                   block.costs);
  }
  out += costRow("record",
                 fmt::format("{}..{}", record.firstSample, record.firstSample + record.length - 1),
                 record.costs);

  out += fmt::format("\n{:<17}{:^37} |{:>28}\n", "", "on the span", "on the whole block");
  const std::string cells =
      fmt::format("{:>9}{:>9}{:>8} {:>10}", "PRD %", "PRDN %", "SNR dB", "largest");
  out += fmt::format("{:<7} {:<8} {} |{}\n", "Figures", "against", cells, cells);
  for (std::size_t b = 0; blockRows && b < record.blocks.size(); ++b) {
    const auto& block = record.blocks[b];
    out += figureRows(fmt::format("{}", b + 1), block.coding, block.total, block.totalAligned);
  }
  out += figureRows("record", record.coding, record.total, record.totalAligned);
  out += fmt::format(
      "(span: the recoverable span of each block, for the record the recovered samples;\n"
      " filtered: against the block the node's decomposition received; input: against the\n"
      " record's samples at the same index; delayed: against them {} samples earlier, the\n"
      " delay of the node's two linear-phase filters, which the filtered block follows)\n",
      record.delay);
  return out;
}

nlohmann::json toJson(const evaluation::Record& record, bool signals) {
  nlohmann::json j;
  j["record"] = record.name;
  j["format"] = record.format;
  j["channel"] = record.channel;
  j["samples"] = record.length;
  j["first_sample"] = record.firstSample;
  j["bits_per_sample"] = record.bitsPerSample;
  j["missing"] = {{"text", missingText(record)},
                  {"samples", record.missing},
                  {"too_short", rangesJson(record.tooShort, record.firstSample)}};
  j["segments"] = rangesJson(record.segments, record.firstSample);
  j["frequency_hz"] = record.frequencyHz;
  j["units"] = record.units;
  j["hop"] = record.hop;
  j["filter_delay"] = record.delay;
  j["node"] = record.node;
  j["recoverable_span"] = {{"text", spanText()},
                           {"ranges", rangesJson(reconstruct::recoverableSpan().ranges)}};
  std::size_t lost = 0;
  lost = evaluation::unrecoveredSamples(record);
  j["unrecovered"] = {{"text", unrecoveredText(record)},
                      {"samples", lost},
                      {"ranges", rangesJson(record.unrecovered, record.firstSample)}};
  j["stitching"] = stitchingText;
  nlohmann::json blocks = nlohmann::json::array();
  for (std::size_t b = 0; b < record.blocks.size(); ++b) {
    const auto& block = record.blocks[b];
    nlohmann::json one = {{"index", b + 1},
                          {"start", record.firstSample + block.start},
                          {"costs", costsJson(block.costs)},
                          {"thresholds", block.thresholds},
                          {"coding", blockErrorJson(block.coding)},
                          {"total", blockErrorJson(block.total)},
                          {"total_aligned", blockErrorJson(block.totalAligned)},
                          {"filters", blockErrorJson(block.filtering)}};
    if (signals && !block.input.empty()) {
      one["input"] = block.input;
      one["filtered"] = block.filtered;
      one["coefficients"] = block.coefficients;
      one["rebuilt"] = block.rebuilt;
    }
    blocks.push_back(std::move(one));
  }
  j["blocks"] = blocks;
  j["whole_record"] = {{"costs", costsJson(record.costs)},
                       {"coding", blockErrorJson(record.coding)},
                       {"total", blockErrorJson(record.total)},
                       {"total_aligned", blockErrorJson(record.totalAligned)},
                       {"filters", blockErrorJson(record.filtering)},
                       {"row", recordRow(record)}};
  if (record.beats) {
    // Sample numbers here count from the run's first sample (add first_sample for the file's).
    j["beats"] = beats::toJson(*record.beats, record.frequencyHz);
    j["beats"]["warm_up_samples"] = record.warmUp;
    // The input samples whose beats are scored (from scored_from_sample on), so a reader
    // can recompute the scores from the lists.
    std::vector<bool> scored(record.beats->unrecovered.size());
    for (std::size_t i = 0; i < scored.size(); ++i) scored[i] = !record.beats->unrecovered[i];
    j["beats"]["scored_ranges"] = rangesJson(runsOf(scored));
    j["beats"]["definitions"] = beatsDefinition;
  }
  if (signals && !record.samples.empty()) {
    j["input"] = record.samples;
    j["filtered"] = record.filtered;
    j["rebuilt"] = record.rebuilt;
  }
  return j;
}

std::string rebuiltName(const evaluation::Record& record) {
  std::string name = std::filesystem::path(record.name).stem().string();
  if (!record.channel.empty()) name += "_" + record.channel;
  name += "_rebuilt";
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
  }
  return name;
}

std::string writeRebuilt(const std::string& dir, const evaluation::Record& record) {
  if (record.rebuilt.empty()) return "no rebuilt signal kept to write";
  std::vector<double> rebuilt = record.rebuilt;
  for (const auto& r : record.unrecovered) {
    for (int i = r.first; i < r.first + r.count; ++i)
      rebuilt[static_cast<std::size_t>(i)] = std::nan("");
  }
  const std::vector<record_file::WriteSignal> signals{
      {"rebuilt", record.units, record.frequencyHz, &rebuilt},
      {"filtered", record.units, record.frequencyHz, &record.filtered}};
  std::error_code failed;
  std::filesystem::create_directories(dir, failed);
  if (failed) return fmt::format("{}: cannot make the directory: {}", dir, failed.message());
  const std::string name = rebuiltName(record);
  std::string error = record_file::writeWfdb(dir, name, signals);
  if (error.empty()) error = record_file::writeEdf(dir, name, signals);
  return error;
}

bool writeCsv(const std::string& path, const evaluation::Record& record, std::string& error) {
  std::vector<nlohmann::ordered_json> rows;
  for (std::size_t b = 0; b < record.blocks.size(); ++b) rows.push_back(blockRow(record, b));
  rows.push_back(recordRow(record));
  return writeRows(path, recordComments(record), rows, error);
}

void Summary::add(const evaluation::Record& record) {
  rows_.push_back(recordRow(record));
  ++records_;
  Part p;
  p.coding = record.coding.span;
  p.delayed = record.totalAligned.span;
  p.filtering = record.filtering.span;
  p.costs = record.costs;
  p.bits = record.bitsPerSample > 0
               ? static_cast<double>(evaluation::codedSamples(record)) * record.bitsPerSample
               : std::nan("");
  p.samples = record.length;
  p.missing = record.missing;
  p.unrecovered = evaluation::unrecoveredSamples(record);
  p.blocks = record.blocks.size();
  if (const std::optional<BeatRow> b = beatRow(record)) {
    p.beats = true;
    p.beatsInput = b->input;
    p.beatsRebuild = b->rebuild;
    p.beatsLost = b->lost;
    p.beatsAdded = b->added;
    p.beatsApart = b->apart;
    p.rr = b->rr;
  }
  parts_.push_back(p);
}

void Summary::addBlocks(const evaluation::Record& record) {
  for (std::size_t b = 0; b < record.blocks.size(); ++b) blockRows_.push_back(blockRow(record, b));
}

nlohmann::ordered_json Summary::totals() const {
  evaluation::Record all;
  all.name = fmt::format("{} run{}", records_, records_ == 1 ? "" : "s");
  std::vector<figures::Error> coding;
  std::vector<figures::Error> delayed;
  std::vector<figures::Error> filtering;
  std::vector<evaluation::Block> costs;
  double bits = 0;
  std::size_t samples = 0;
  std::size_t missing = 0;
  std::size_t unrecovered = 0;
  std::size_t blocks = 0;
  std::optional<BeatRow> beatSum;
  for (const Part& p : parts_) {
    if (p.beats) {
      if (!beatSum) beatSum.emplace();
      *beatSum +=
          BeatRow{p.beatsInput, p.beatsRebuild, p.beatsLost, p.beatsAdded, p.beatsApart, p.rr};
    }
    coding.push_back(p.coding);
    delayed.push_back(p.delayed);
    filtering.push_back(p.filtering);
    evaluation::Block b;
    b.costs = p.costs;
    costs.push_back(b);
    bits += p.bits;
    samples += p.samples;
    missing += p.missing;
    unrecovered += p.unrecovered;
    blocks += p.blocks;
  }
  const figures::Costs summed = costs.empty() ? figures::Costs{} : sumCosts(costs);
  return rowJson(all, "totals", 0, 0, blocks, summed, bits, figures::combine(coding),
                 figures::combine(delayed), figures::combine(filtering), samples, missing,
                 unrecovered, beatSum);
}

std::string Summary::table() const {
  std::vector<nlohmann::ordered_json> rows = rows_;
  rows.push_back(totals());
  return rowsTable(rows) + "(" + rowsDefinition + ")\n(" + beatsDefinition + ")\n";
}

nlohmann::json Summary::toJson() const {
  nlohmann::json j;
  j["definitions"] = rowsDefinition;
  j["beats_definitions"] = beatsDefinition;
  j["rows"] = rows_;
  if (!blockRows_.empty()) j["block_rows"] = blockRows_;
  j["totals"] = totals();
  return j;
}

bool Summary::writeCsv(const std::string& path, std::string& error) const {
  std::vector<nlohmann::ordered_json> rows = blockRows_;
  rows.insert(rows.end(), rows_.begin(), rows_.end());
  rows.push_back(totals());
  return writeRows(
      path, {fmt::format("recoverable span: {}", spanText()), rowsDefinition, beatsDefinition},
      rows, error);
}

}  // namespace evaluate

namespace evaluation {

std::size_t codedSamples(const Record& record) {
  std::size_t n = 0;
  for (const auto& r : record.segments) n += static_cast<std::size_t>(r.count);
  return n;
}

std::size_t unrecoveredSamples(const Record& record) {
  std::size_t n = 0;
  for (const auto& r : record.unrecovered) n += static_cast<std::size_t>(r.count);
  return n;
}

double qualityScore(double bitsRatio, double prd) {
  return bitsRatio / prd;
}

}  // namespace evaluation
