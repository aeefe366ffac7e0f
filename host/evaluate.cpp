#include "evaluate.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <span>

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
// Each block keeps its signals, request and reply (some 60 kB): beyond this a run
// would take gigabytes.
constexpr std::size_t maxBlocks = 20000;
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

// Blocks done / total on a terminal, redrawn in place.
class Bar {
 public:
  Bar(bool shown, std::size_t total) : shown_(shown), total_(total) {}
  void show(std::size_t done) const {
    if (!shown_) return;
    fmt::print(stderr, "\r{}", label(done));
    if (done == total_) fmt::print(stderr, "\n");
  }
  std::string label(std::size_t done) const {
    constexpr std::size_t width = 30;
    const std::size_t filled = total_ ? done * width / total_ : width;
    return fmt::format("  [{}{}] {}/{} blocks", std::string(filled, '#'),
                       std::string(width - filled, '.'), done, total_);
  }

 private:
  bool shown_;
  std::size_t total_;
};

std::string recordName(const std::string& path) {
  return path == "-" ? "<stdin>" : path;
}

// The same warning as send gives, once per sample of the record.
void warnInexact(const std::string& name, const std::vector<double>& samples,
                 const std::set<std::size_t>& inexact) {
  if (inexact.empty()) return;
  fmt::print(stderr,
             "warning: {}: {} sample{} not reproduced exactly in single precision by a "
             "{}-character field:\n",
             name, inexact.size(), inexact.size() == 1 ? " is" : "s are", wire::sampleFieldLength);
  std::size_t shown = 0;
  for (std::size_t i : inexact) {
    if (shown++ == 5) {
      fmt::print(stderr, "  ...\n");
      break;
    }
    const wire::SampleField field = wire::formatSample(samples[i]);
    fmt::print(stderr, "  sample {}: {} is sent as \"{}\", which the node reads as {}\n", i,
               samples[i], std::string(field.text.begin(), field.text.end()), field.stored);
  }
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

// Each sample from the earliest block that recovers it; one no block recovers from the
// earliest block that holds it (there the rebuild's minimum-norm guess).
void stitch(evaluation::Record& record) {
  const std::vector<bool>& determined = reconstruct::recoverableSpan().determined;
  const std::size_t n = record.samples.size();
  std::vector<int> from(n, -1);
  std::vector<bool> recovered(n, false);
  for (std::size_t b = 0; b < record.blocks.size(); ++b) {
    const std::size_t start = record.blocks[b].start;
    for (std::size_t i = 0; i < blockSize; ++i) {
      const std::size_t at = start + i;
      if (determined[i] && !recovered[at]) {
        recovered[at] = true;
        from[at] = static_cast<int>(b);
      } else if (from[at] < 0) {
        from[at] = static_cast<int>(b);
      }
    }
  }
  record.filtered.assign(n, 0.0);
  record.rebuilt.assign(n, 0.0);
  for (std::size_t at = 0; at < n; ++at) {
    if (from[at] < 0) throw std::logic_error("evaluate: a sample in no block");
    const evaluation::Block& block = record.blocks[static_cast<std::size_t>(from[at])];
    record.filtered[at] = block.filtered[at - block.start];
    record.rebuilt[at] = block.rebuilt[at - block.start];
  }
  std::vector<bool> lost(n);
  for (std::size_t at = 0; at < n; ++at) lost[at] = !recovered[at];
  record.unrecovered = runsOf(lost);
  const std::vector<sample_range::Range> span = runsOf(recovered);
  record.coding = figures::compareBlock(record.filtered, record.rebuilt, span);
  record.total = figures::compareBlock(record.samples, record.rebuilt, span);
  record.totalAligned = alignedFigures(record.samples, 0, record.rebuilt, span, record.delay);
  record.costs = sumCosts(record.blocks);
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

nlohmann::json rangesJson(std::span<const sample_range::Range> ranges) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& r : ranges) out.push_back({{"first", r.first}, {"last", r.first + r.count - 1}});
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

void csvError(std::FILE* out, const figures::Error& e) {
  fmt::print(out, ",{},{},{},{},{}", e.samples, e.prd, e.prdn, e.snrDb, e.largest);
}

void csvRow(std::FILE* out, const std::string& block, const std::string& first,
            const std::string& last, const figures::Costs& c, const figures::BlockError& coding,
            const figures::BlockError& total, const figures::BlockError& aligned) {
  fmt::print(out, "{},{},{},{},{},{},{},{}", block, first, last, c.requestBytes, c.replyBytes,
             c.ratio, c.valuesSent, c.samples);
  for (int z : c.zerosPerLevel) fmt::print(out, ",{}", z);
  csvError(out, coding.span);
  csvError(out, coding.whole);
  csvError(out, total.span);
  csvError(out, total.whole);
  csvError(out, aligned.span);
  csvError(out, aligned.whole);
  fmt::print(out, "\n");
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
    "For the record: the sums over the blocks, ratio of the sums.\n"
    "JSON: {record, format, channel, samples, frequency_hz, units, hop, filter_delay, node,\n"
    "  recoverable_span {text, ranges [{first, last}]}, unrecovered {text, samples, ranges},\n"
    "  stitching, blocks [{index, start, costs, thresholds, coding, total, total_aligned,\n"
    "  input, filtered, coefficients, rebuilt}], whole_record {costs, coding, total,\n"
    "  total_aligned}, filtered, rebuilt};\n"
    "  costs {request_bytes, reply_bytes, ratio, values_sent, samples, zeros {d1..a4}},\n"
    "  coding, total and total_aligned {span, whole: {samples, prd, prdn, snr_db, largest}}.\n"
    "CSV: '#' lines stating the span, then one row per block and a last row \"record\".";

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
      "Blocks: 1024 samples every --hop samples while a whole block fits; if samples are left\n"
      "after that, one more block ends at the record's last sample, so every sample is sent.\n"
      "Recoverable span: the coefficients determine {}; the\n"
      "rest of a block is not determined (the rebuild there is the minimum-norm guess).\n"
      "{} Every report lists the samples no block recovers.\n{}"
      "  \"delayed\"  x = the record's samples {} earlier: the node's two linear-phase\n"
      "             {}-tap filters delay the signal {} samples each, and the filtered\n"
      "             block follows the input that much later (JSON total_aligned; where\n"
      "             no earlier sample exists, at the record's start, it is left out);\n{}",
      spanText(), recovered, figuresHelpRest, filtersDelay(), filter_numTaps, filtersDelay() / 2,
      figuresHelpDefinitions);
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

std::string unrecoveredText(const evaluation::Record& record) {
  if (record.unrecovered.empty()) return "none: every sample is recovered";
  std::size_t count = 0;
  for (const auto& r : record.unrecovered) count += static_cast<std::size_t>(r.count);
  return fmt::format("{} sample{} of {}: {}", count, count == 1 ? "" : "s", record.samples.size(),
                     rangesText(record.unrecovered));
}

int run(const Options& options, evaluation::Record& record) {
  const record_file::Result read = record_file::read(options.path, options.read);
  if (!read.ok) {
    fmt::print(stderr, "error: {}\n", read.error);
    return exit_status::error;
  }
  for (const std::string& warning : read.warnings) fmt::print(stderr, "warning: {}\n", warning);
  return run(options, recordName(options.path), read.record, record);
}

int run(const Options& options, const std::string& name, const record_file::Record& read,
        evaluation::Record& record) {
  const std::vector<double>& samples = read.samples;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (!std::isfinite(static_cast<float>(samples[i]))) {
      fmt::print(stderr,
                 "error: {}: sample {} is {}: the figures of a block holding it would mean "
                 "nothing\n",
                 name, i, samples[i]);
      return exit_status::error;
    }
  }
  const std::vector<std::size_t> starts = blockStarts(samples.size(), options.hop);
  if (starts.empty()) {
    fmt::print(stderr, "error: {}: {} sample{}, fewer than one block of {}\n", name, samples.size(),
               samples.size() == 1 ? "" : "s", blockLength);
    return exit_status::error;
  }
  if (starts.size() > maxBlocks) {
    fmt::print(stderr,
               "error: {}: {} samples at hop {} make {} blocks, more than the {} one run keeps: "
               "a longer --hop, or the record in parts\n",
               name, samples.size(), options.hop, starts.size(), maxBlocks);
    return exit_status::error;
  }
  record = {};
  record.name = name;
  record.frequencyHz = read.frequencyHz;
  record.units = read.units;
  record.hop = options.hop;
  record.delay = filtersDelay();
  record.samples = samples;
  record.format = read.format;
  record.channel = read.channelName;

  // One request per block, all in one stream for the model.
  std::vector<send::Request> requests;
  std::vector<uint8_t> stream;
  std::set<std::size_t> inexact;
  for (std::size_t b = 0; b < starts.size(); ++b) {
    const std::span<const double> block(samples.data() + starts[b], blockSize);
    std::vector<std::size_t> fields;
    send::Request request{fmt::format("{} block {}", name, b + 1), blockSize, 0,
                          wire::buildRequest(block, &fields)};
    for (std::size_t i : fields) inexact.insert(starts[b] + i);
    stream.insert(stream.end(), request.bytes.begin(), request.bytes.end());
    requests.push_back(std::move(request));
  }
  warnInexact(name, samples, inexact);

  const Bar bar(options.progress, starts.size());
  std::vector<wire::Reply> replies;
  if (options.node) {
    send::Options node = *options.node;
    node.progressLabel = [&bar](std::size_t r) { return bar.label(r); };
    std::vector<report::Exchange> exchanges;
    const int status = send::run(requests, node, exchanges);
    if (status != exit_status::done) return status;
    if (exchanges.size() != requests.size()) {
      fmt::print(stderr, "error: {} replies for {} blocks\n", exchanges.size(), requests.size());
      return exit_status::error;
    }
    for (std::size_t b = 0; b < exchanges.size(); ++b) {
      // A full block's reply is the model's or send has failed: say so if that changes.
      if (exchanges[b].verdict != report::Verdict::verified) {
        fmt::print(stderr, "error: {}: the node's reply was not verified against the model\n",
                   requests[b].name);
        return exit_status::mismatch;
      }
      replies.push_back(exchanges[b].reply);
    }
    record.node = node.port;
  } else {
    const model::Result answered = model::run(stream);
    if (!answered.clean) {
      fmt::print(stderr, "error: the model could not answer: {}\n", answered.problem);
      return exit_status::error;
    }
    const std::vector<std::vector<uint8_t>> bytes = verify::splitReplies(answered.replies);
    if (bytes.size() != requests.size()) {
      fmt::print(stderr, "error: the model gave {} replies for {} blocks\n", bytes.size(),
                 requests.size());
      return exit_status::error;
    }
    for (std::size_t b = 0; b < bytes.size(); ++b) {
      const wire::ReplyCheck check = wire::checkReply(bytes[b]);
      if (!check.ok) {
        fmt::print(stderr, "error: {}: the model's reply breaks the format: {}", requests[b].name,
                   wire::describeFault(bytes[b], check.fault));
        return exit_status::badReply;
      }
      replies.push_back(check.reply);
    }
    record.node = "model";
  }

  const reconstruct::Span& span = reconstruct::recoverableSpan();
  for (std::size_t b = 0; b < starts.size(); ++b) {
    bar.show(b);
    std::vector<float> stored;
    stored.reserve(blockSize);
    for (std::size_t i = 0; i < blockSize; ++i)
      stored.push_back(wire::formatSample(samples[starts[b] + i]).stored);
    const chain::Block chained = chain::run(stored);
    if (const std::string why = chainDisagreement(chained, replies[b]); !why.empty()) {
      fmt::print(stderr,
                 "error: {}: the chain run on the host and the reply disagree ({}): the filtered "
                 "block and thresholds would not be the reply's, so no figures\n",
                 requests[b].name, why);
      return exit_status::error;
    }
    evaluation::Block block;
    block.start = starts[b];
    block.input.assign(samples.begin() + static_cast<std::ptrdiff_t>(starts[b]),
                       samples.begin() + static_cast<std::ptrdiff_t>(starts[b] + blockSize));
    block.filtered.assign(chained.filtered.begin(), chained.filtered.end());
    block.coefficients = replies[b].coefficients;
    for (std::size_t l = 0; l < block.thresholds.size(); ++l)
      block.thresholds[l] = chained.thresholds[l];
    block.rebuilt = reconstruct::rebuild(block.coefficients);
    block.coding = figures::compareBlock(block.filtered, block.rebuilt, span.ranges);
    block.total = figures::compareBlock(block.input, block.rebuilt, span.ranges);
    block.totalAligned =
        alignedFigures(samples, block.start, block.rebuilt, span.ranges, record.delay);
    block.costs = figures::costs(blockSize, replies[b]);
    record.blocks.push_back(std::move(block));
  }
  bar.show(starts.size());
  stitch(record);
  return exit_status::done;
}

std::string table(const evaluation::Record& record) {
  std::string out;
  out += fmt::format("{}: {} samples{}{}, {} block{} of {} at hop {}, through the {}\n",
                     record.name, record.samples.size(),
                     record.units.empty() ? "" : fmt::format(" ({})", record.units),
                     record.frequencyHz > 0 ? fmt::format(" at {:g} Hz", record.frequencyHz) : "",
                     record.blocks.size(), record.blocks.size() == 1 ? "" : "s", blockLength,
                     record.hop, record.node == "model" ? "model" : "node on " + record.node);
  out += fmt::format("recoverable span: {}\n", spanText());
  out += fmt::format("unrecovered: {}\n", unrecoveredText(record));
  out += fmt::format("stitched: {}\n\n", stitchingText);

  out += "Costs   samples          request    reply   ratio  values  zeros d1/d2/d3/d4/a4\n";
  auto costRow = [](const std::string& label, const std::string& range, const figures::Costs& c) {
    return fmt::format("{:<7} {:<15} {:>8} {:>8} {:>7.2f} {:>7}  {}\n", label, range,
                       c.requestBytes, c.replyBytes, c.ratio, c.valuesSent, zerosText(c));
  };
  for (std::size_t b = 0; b < record.blocks.size(); ++b) {
    const auto& block = record.blocks[b];
    out += costRow(fmt::format("{}", b + 1),
                   fmt::format("{}..{}", block.start, block.start + blockSize - 1), block.costs);
  }
  out += costRow("record", fmt::format("0..{}", record.samples.size() - 1), record.costs);

  out += fmt::format("\n{:<17}{:^37} |{:>28}\n", "", "on the span", "on the whole block");
  const std::string cells =
      fmt::format("{:>9}{:>9}{:>8} {:>10}", "PRD %", "PRDN %", "SNR dB", "largest");
  out += fmt::format("{:<7} {:<8} {} |{}\n", "Figures", "against", cells, cells);
  for (std::size_t b = 0; b < record.blocks.size(); ++b) {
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

nlohmann::json toJson(const evaluation::Record& record) {
  nlohmann::json j;
  j["record"] = record.name;
  j["format"] = record.format;
  j["channel"] = record.channel;
  j["samples"] = record.samples.size();
  j["frequency_hz"] = record.frequencyHz;
  j["units"] = record.units;
  j["hop"] = record.hop;
  j["filter_delay"] = record.delay;
  j["node"] = record.node;
  j["recoverable_span"] = {{"text", spanText()},
                           {"ranges", rangesJson(reconstruct::recoverableSpan().ranges)}};
  std::size_t lost = 0;
  for (const auto& r : record.unrecovered) lost += static_cast<std::size_t>(r.count);
  j["unrecovered"] = {{"text", unrecoveredText(record)},
                      {"samples", lost},
                      {"ranges", rangesJson(record.unrecovered)}};
  j["stitching"] = stitchingText;
  nlohmann::json blocks = nlohmann::json::array();
  for (std::size_t b = 0; b < record.blocks.size(); ++b) {
    const auto& block = record.blocks[b];
    blocks.push_back({{"index", b + 1},
                      {"start", block.start},
                      {"costs", costsJson(block.costs)},
                      {"thresholds", block.thresholds},
                      {"coding", blockErrorJson(block.coding)},
                      {"total", blockErrorJson(block.total)},
                      {"total_aligned", blockErrorJson(block.totalAligned)},
                      {"input", block.input},
                      {"filtered", block.filtered},
                      {"coefficients", block.coefficients},
                      {"rebuilt", block.rebuilt}});
  }
  j["blocks"] = blocks;
  j["whole_record"] = {{"costs", costsJson(record.costs)},
                       {"coding", blockErrorJson(record.coding)},
                       {"total", blockErrorJson(record.total)},
                       {"total_aligned", blockErrorJson(record.totalAligned)}};
  j["filtered"] = record.filtered;
  j["rebuilt"] = record.rebuilt;
  return j;
}

bool writeCsv(const std::string& path, const evaluation::Record& record, std::string& error) {
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(path.c_str(), "w"), &std::fclose);
  if (!out) {
    error = fmt::format("{}: cannot write: {}", path, std::strerror(errno));
    return false;
  }
  FILE* f = out.get();
  fmt::print(f, "# {}: {} samples, hop {}, through the {}\n", record.name, record.samples.size(),
             record.hop, record.node);
  fmt::print(f, "# recoverable span: {}\n", spanText());
  fmt::print(f, "# unrecovered: {}\n", unrecoveredText(record));
  fmt::print(f,
             "# span figures: on the recoverable span of each block, for the record on the "
             "recovered samples; coding: against the filtered block; total: against the input "
             "at the same index; total_aligned: against the input {} samples earlier (the delay "
             "of the node's filters)\n",
             record.delay);
  fmt::print(f, "block,first,last,request_bytes,reply_bytes,ratio,values_sent,samples_coded");
  for (const auto& level : wire::levels) fmt::print(f, ",zeros_{}", level.name);
  for (const char* against : {"coding", "total", "total_aligned"}) {
    for (const char* on : {"span", "whole"}) {
      for (const char* figure : {"samples", "prd", "prdn", "snr_db", "largest"})
        fmt::print(f, ",{}_{}_{}", against, on, figure);
    }
  }
  fmt::print(f, "\n");
  for (std::size_t b = 0; b < record.blocks.size(); ++b) {
    const auto& block = record.blocks[b];
    csvRow(f, fmt::format("{}", b + 1), fmt::format("{}", block.start),
           fmt::format("{}", block.start + blockSize - 1), block.costs, block.coding, block.total,
           block.totalAligned);
  }
  csvRow(f, "record", "0", fmt::format("{}", record.samples.size() - 1), record.costs,
         record.coding, record.total, record.totalAligned);
  if (std::fflush(f) != 0) {
    error = fmt::format("{}: cannot write: {}", path, std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace evaluate
