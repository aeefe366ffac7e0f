// Stitching: which block each sample of the record comes from, the gaps that split the
// record, the spans a block recovers, and those facts in words for people.
#include "stitching.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "evaluate.h"
#include "filter.h"
#include "reconstruct.h"

namespace evaluate {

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

const char* const stitchingText =
    "each sample from the earliest block that recovers it; a sample no block recovers from "
    "the earliest block that holds it (the rebuild's minimum-norm guess there)";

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

namespace {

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

}  // namespace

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
