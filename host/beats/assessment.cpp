#include "assessment.h"

#include <algorithm>
#include <stdexcept>

#include "sample_scan.h"

namespace beats {

namespace {

// Marks `count` samples from `at`, the runs growing in ascending order.
void mark(std::vector<SampleRuns::Run>& runs, std::int64_t at, std::int64_t count) {
  if (!runs.empty() && runs.back().first + runs.back().count == at)
    runs.back().count += count;
  else
    runs.push_back({at, count});
}

}  // namespace

AssessmentStream::AssessmentStream(double rateHz, std::int64_t delay,
                                   std::optional<std::vector<std::int64_t>> reference,
                                   MatchOptions options)
    : rateHz_(rateHz),
      delay_(delay),
      reference_(std::move(reference)),
      options_(options),
      onInput_(rateHz),
      onRebuild_(rateHz) {}

void AssessmentStream::push(std::span<const double> input, std::span<const double> rebuild,
                            std::span<const std::uint8_t> unrecovered) {
  if (rebuild.size() != input.size() || unrecovered.size() != input.size())
    throw std::invalid_argument(
        "AssessmentStream: input, rebuild and unrecovered differ in length");
  pushInput(input);
  pushRebuild(rebuild, unrecovered);
}

void AssessmentStream::pushInput(std::span<const double> input) {
  // One scan finds the samples apart for the detector and the marks alike.
  const double* x = input.data();
  const std::size_t n = input.size();
  for (std::size_t at = 0; at < n;) {
    const std::size_t gap = nextNonFinite(x, at, n);
    if (gap > at) onInput_.pushFinite(input.subspan(at, gap - at));
    if (gap == n) break;
    std::size_t end = gap + 1;
    while (end < n && nonFinite(x[end])) ++end;
    mark(inputMissing_, inputLength_ + static_cast<std::int64_t>(gap),
         static_cast<std::int64_t>(end - gap));
    onInput_.pushNonFinite(static_cast<std::int64_t>(end - gap));
    at = end;
  }
  inputLength_ += static_cast<std::int64_t>(n);
}

void AssessmentStream::pushRebuild(std::span<const double> rebuild,
                                   std::span<const std::uint8_t> unrecovered) {
  const double* x = rebuild.data();
  const std::uint8_t* marks = unrecovered.data();
  const std::size_t n = rebuild.size();
  for (std::size_t at = 0; at < n;) {
    const std::size_t apart = nextMarked(x, marks, at, n);
    if (apart > at) onRebuild_.pushFinite(rebuild.subspan(at, apart - at));
    if (apart == n) break;
    const std::size_t end = nextClear(x, marks, apart, n);
    mark(rebuildMissing_, rebuildLength_ + static_cast<std::int64_t>(apart),
         static_cast<std::int64_t>(end - apart));
    // The detector takes the run's marked samples as they are, its NaN ones as gaps.
    onRebuild_.push(rebuild.subspan(apart, end - apart));
    at = end;
  }
  rebuildLength_ += static_cast<std::int64_t>(n);
}

Assessment AssessmentStream::finish() {
  onInput_.finish();
  onRebuild_.finish();
  Assessment out;
  const std::int64_t length = inputLength_;
  // Input samples set apart: NaN ones, those whose rebuild sample is missing or marked, and
  // those whose rebuild sample lies beyond the rebuild's ends.
  std::vector<SampleRuns::Run> apart = std::move(inputMissing_);
  for (const SampleRuns::Run& run : rebuildMissing_)
    apart.push_back({run.first - delay_, run.count});
  apart.push_back({0, -delay_});
  apart.push_back({rebuildLength_ - delay_, length - (rebuildLength_ - delay_)});
  out.unrecovered = SampleRuns(length, std::move(apart));
  rebuildMissing_.clear();

  out.onInput = onInput_.takeFound();
  out.onRebuild = onRebuild_.takeFound();
  out.annotated = reference_.has_value();
  out.reference = reference_ ? std::move(*reference_) : out.onInput;
  reference_.reset();

  ComparisonInput compared;
  compared.rateHz = rateHz_;
  compared.length = length;
  compared.reference = out.reference;
  compared.onInput = out.onInput;
  compared.onRebuild = out.onRebuild;
  compared.rebuildDelay = delay_;
  compared.unrecovered = out.unrecovered;
  compared.options = options_;
  out.comparison = compareBeats(compared);
  return out;
}

Assessment assessRebuild(const AssessmentInput& in) {
  std::optional<std::vector<std::int64_t>> reference;
  if (in.reference) reference.emplace(in.reference->begin(), in.reference->end());
  AssessmentStream stream(in.rateHz, in.delay, std::move(reference), in.options);
  stream.pushInput(in.input);
  // The marks in pieces, not one byte a sample of the whole rebuild at once.
  constexpr std::size_t piece = 1 << 16;
  std::vector<std::uint8_t> marks;
  for (std::size_t at = 0; at < in.rebuild.size(); at += piece) {
    const std::size_t n = std::min(piece, in.rebuild.size() - at);
    marks.assign(n, 0);
    for (std::size_t i = 0; i < n && at + i < in.unrecovered.size(); ++i)
      marks[i] = in.unrecovered[at + i] ? 1 : 0;
    stream.pushRebuild(in.rebuild.subspan(at, n), marks);
  }
  return stream.finish();
}

}  // namespace beats
