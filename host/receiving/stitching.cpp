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
    // "The record's last" only when its one coded run is where the record ends.
    const auto& last = record.segments.back();
    const bool endsRecord =
        static_cast<std::size_t>(last.first) + static_cast<std::size_t>(last.count) ==
        record.length;
    return record.segments.size() == 1 && endsRecord
               ? fmt::format("the record's last {}", tail)
               : fmt::format("the last {} of each coded gap-free run", tail);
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

std::size_t skippedSamples(const Record& record) {
  std::size_t n = 0;
  for (const auto& r : record.tooShort) n += static_cast<std::size_t>(r.count);
  return n;
}

double qualityScore(double bitsRatio, double prd) {
  return bitsRatio / prd;
}

}  // namespace evaluation
