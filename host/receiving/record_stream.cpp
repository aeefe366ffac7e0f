#include "record_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "reconstruct.h"
#include "stitching.h"

namespace evaluate {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Appends [first, first + count) to `ranges`, joined to the last range when they touch.
void extend(std::vector<sample_range::Range>& ranges, std::size_t first, std::size_t count) {
  if (count == 0) return;
  if (!ranges.empty() && static_cast<std::size_t>(ranges.back().first) +
                                 static_cast<std::size_t>(ranges.back().count) ==
                             first) {
    ranges.back().count += static_cast<int>(count);
    return;
  }
  ranges.push_back({static_cast<int>(first), static_cast<int>(count)});
}

// The end of the run of bytes equal to bytes[from] in [from, end): eight at a time.
std::size_t sameUntil(const std::uint8_t* bytes, std::size_t from, std::size_t end) {
  const std::uint64_t repeated = std::uint64_t{bytes[from]} * 0x0101010101010101U;
  std::size_t i = from + 1;
  for (; i + 8 <= end; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + i, sizeof word);
    if (word != repeated) break;
  }
  while (i < end && bytes[i] == bytes[from]) ++i;
  return i;
}

}  // namespace

RecordStream::RecordStream(evaluation::Record& record, int hop, bool keepSignals, BeatsFeed* beats,
                           Sink sink)
    : record_(record),
      hop_(static_cast<std::size_t>(hop)),
      delay_(static_cast<std::size_t>(record.delay)),
      keep_(keepSignals),
      beats_(beats),
      sink_(std::move(sink)) {
  in_.assign(delay_, nan);
  lead_ = delay_;
}

void RecordStream::reserve(std::size_t samples, std::size_t stitched) {
  in_.reserve(lead_ + samples);
  filtered_.reserve(stitched);
  rebuilt_.reserve(stitched);
  state_.reserve(stitched);
  warm_.reserve(stitched);
}

void RecordStream::scheduleUpTo(std::size_t end) {
  for (; nextStart_ + blockSize <= end; nextStart_ += hop_) {
    ready_.push_back(nextStart_);
    lastStart_ = nextStart_;
  }
}

// As blockStarts: a block every hop while one fits, then one ending at the run's end.
void RecordStream::closeRun(std::size_t end) {
  scheduleUpTo(end);
  const std::size_t first = *runStart_;
  const sample_range::Range run{static_cast<int>(first), static_cast<int>(end - first)};
  if (end - first >= blockSize) {
    if (*lastStart_ + blockSize < end) ready_.push_back(end - blockSize);
    record_.segments.push_back(run);
  } else {
    record_.tooShort.push_back(run);
  }
  runStart_.reset();
  lastStart_.reset();
}

void RecordStream::append(std::span<const double> samples, bool noneMissing) {
  if (keepFrom_ > inFirst_) {
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(lead_ + keepFrom_ - inFirst_));
    inFirst_ = keepFrom_;
    lead_ = 0;
  }
  // Grown unfilled and copied in one move: an insert through the allocator would
  // construct the samples one at a time.
  const std::size_t held = in_.size();
  in_.resize(held + samples.size());
  std::copy(samples.begin(), samples.end(), in_.begin() + static_cast<std::ptrdiff_t>(held));
  // Most reads have no gap: one pass without a branch a sample tells.
  bool gap = false;
  if (!noneMissing)
    for (const double x : samples) gap |= std::isnan(x);
  for (std::size_t i = 0; gap && i < samples.size(); ++i) {
    const std::size_t at = end_ + i;
    if (std::isnan(samples[i])) {
      if (runStart_) closeRun(at);
      ++record_.missing;
    } else if (!runStart_) {
      runStart_ = at;
      nextStart_ = at;
    }
  }
  if (!gap && !runStart_ && !samples.empty()) {
    runStart_ = end_;
    nextStart_ = end_;
  }
  end_ += samples.size();
  if (runStart_) scheduleUpTo(end_);
}

void RecordStream::end() {
  if (runStart_) closeRun(end_);
}

std::vector<std::size_t> RecordStream::take(std::size_t most) {
  std::vector<std::size_t> out;
  while (!ready_.empty() && out.size() < most) {
    out.push_back(ready_.front());
    ready_.pop_front();
  }
  return out;
}

// Where the first block still to come can start: the next ready one, else past the open
// run's latest block (its last block may start anywhere after it), else the end so far.
std::size_t RecordStream::bound() const {
  if (!ready_.empty()) return ready_.front();
  if (runStart_) return lastStart_ ? *lastStart_ + 1 : *runStart_;
  return end_;
}

void RecordStream::cover(std::size_t end) {
  if (end <= settled_ + filtered_.size()) return;
  const std::size_t n = end - settled_;
  filtered_.resize(n);
  rebuilt_.resize(n);
  state_.resize(n, none);
  warm_.resize(n, 0);
}

void RecordStream::stitch(const evaluation::Block& block) {
  cover(block.start + blockSize);
  // The block's runs of recovered and of guessed samples: a few, so the stitch goes a run
  // of equal kind and equal state at a time, not a sample at a time.
  struct KindRun {
    std::size_t first;
    std::size_t end;
    std::uint8_t kind;
  };
  static const std::vector<KindRun> kinds = [] {
    const std::vector<bool>& determined = reconstruct::recoverableSpan().determined;
    std::vector<KindRun> out;
    for (std::size_t i = 0; i < determined.size(); ++i) {
      const std::uint8_t kind = determined[i] ? recovered : guessed;
      if (out.empty() || out.back().kind != kind) out.push_back({i, i, kind});
      out.back().end = i + 1;
    }
    return out;
  }();
  const std::size_t at = block.start - settled_;
  std::uint8_t* state = state_.data() + at;
  std::uint8_t* warm = warm_.data() + at;
  double* filtered = filtered_.data() + at;
  double* rebuilt = rebuilt_.data() + at;
  for (const KindRun& run : kinds) {
    for (std::size_t i = run.first; i < run.end;) {
      const std::size_t j = sameUntil(state, i, run.end);
      // A recovered sample replaces all but a recovered one; a guess fills only a blank.
      if (run.kind == recovered ? state[i] != recovered : state[i] == none) {
        std::fill(state + i, state + j, run.kind);
        const std::size_t cold = std::clamp(delay_, i, j);
        std::fill(warm + i, warm + cold, std::uint8_t{1});
        std::fill(warm + cold, warm + j, std::uint8_t{0});
        std::copy(block.filtered.begin() + static_cast<std::ptrdiff_t>(i),
                  block.filtered.begin() + static_cast<std::ptrdiff_t>(j), filtered + i);
        std::copy(block.rebuilt.begin() + static_cast<std::ptrdiff_t>(i),
                  block.rebuilt.begin() + static_cast<std::ptrdiff_t>(j), rebuilt + i);
      }
      i = j;
    }
  }
}

void RecordStream::settle() {
  measure(bound());
}

// A block taken starts before every ready one and before the open run's next: the bound
// had it not been taken.
void RecordStream::settleBefore(std::size_t next) {
  measure(std::min(bound(), next));
}

// Samples settled_..end, measured and handed on, then dropped but for the `delay` input
// samples the next ones are aligned with.
void RecordStream::measure(std::size_t end) {
  if (end <= settled_) return;
  cover(end);
  const std::size_t a = settled_;
  const std::size_t n = end - a;
  // No block holds these: no rebuild, no filtered sample.
  for (std::size_t i = 0; i < n;) {
    const std::size_t j = sameUntil(state_.data(), i, n);
    if (state_[i] == none) {
      std::fill(filtered_.begin() + static_cast<std::ptrdiff_t>(i),
                filtered_.begin() + static_cast<std::ptrdiff_t>(j), nan);
      std::fill(rebuilt_.begin() + static_cast<std::ptrdiff_t>(i),
                rebuilt_.begin() + static_cast<std::ptrdiff_t>(j), nan);
    }
    i = j;
  }
  const std::span<const double> x = std::span<const double>(in_).subspan(lead_ + a - inFirst_, n);
  const std::span<const double> f = std::span<const double>(filtered_).first(n);
  const std::span<const double> r = std::span<const double>(rebuilt_).first(n);

  // The segments' parts in a..end: all of them, the recovered samples, and those with an
  // input sample `delay` earlier in the same segment. The sums read `earlier` only there;
  // it is the held input `delay` samples back (NaN before the record's start).
  // The input is dropped only up to `delay` samples before the first unsettled one.
  if (lead_ + a < delay_ + inFirst_ || lead_ + a - delay_ - inFirst_ + n > in_.size())
    throw std::logic_error("record stream: the delayed input of a settled stretch was dropped");
  const std::span<const double> earlier =
      std::span<const double>(in_).subspan(lead_ + a - delay_ - inFirst_, n);
  std::vector<sample_range::Range> all, span, allEarlier, spanEarlier;
  auto piece = [&](std::size_t first, std::size_t last) {
    const std::size_t lo = std::max(a, first);
    const std::size_t hi = std::min(end, last);
    if (lo >= hi) return;
    extend(all, lo - a, hi - lo);
    const std::size_t from = std::max(lo, first + delay_);
    if (from < hi) extend(allEarlier, from - a, hi - from);
    // The recovered samples a run at a time.
    for (std::size_t at = lo; at < hi;) {
      const std::size_t stop = a + sameUntil(state_.data(), at - a, hi - a);
      if (state_[at - a] == recovered) {
        extend(span, at - a, stop - at);
        const std::size_t aligned = std::max(at, from);
        if (aligned < stop) extend(spanEarlier, aligned - a, stop - aligned);
      }
      at = stop;
    }
  };
  const auto& segments = record_.segments;
  for (; segmentCursor_ < segments.size(); ++segmentCursor_) {
    const auto first = static_cast<std::size_t>(segments[segmentCursor_].first);
    const std::size_t last = first + static_cast<std::size_t>(segments[segmentCursor_].count);
    piece(first, last);
    if (last > end) break;
  }
  // The open run is a segment once a block is in it; only then is any of it settled.
  if (runStart_ && lastStart_) piece(*runStart_, std::numeric_limits<std::size_t>::max());

  const auto additions =
      figures::recordAdditions({f, r, x, earlier}, {span, all, spanEarlier, allEarlier});
  figures::addEach(sums_, additions);

  // Guesses and samples made by a block's filters from rest are left out of the beats.
  // A run of one state at a time: a recovered sample is unscored where warm, the others all.
  std::vector<std::uint8_t>& unscored = unscored_;
  if (beats_) unscored.resize(n);
  for (std::size_t i = 0; i < n;) {
    const std::size_t j = sameUntil(state_.data(), i, n);
    if (state_[i] == recovered) {
      if (beats_)
        std::copy(warm_.begin() + static_cast<std::ptrdiff_t>(i),
                  warm_.begin() + static_cast<std::ptrdiff_t>(j),
                  unscored.begin() + static_cast<std::ptrdiff_t>(i));
      if (record_.frequencyHz > 0) {
        std::size_t warm = 0;
        for (std::size_t k = i; k < j; ++k) warm += warm_[k];
        record_.warmUp += warm;
      }
    } else {
      if (beats_)
        std::fill(unscored.begin() + static_cast<std::ptrdiff_t>(i),
                  unscored.begin() + static_cast<std::ptrdiff_t>(j), std::uint8_t{1});
      if (state_[i] == guessed) extend(record_.unrecovered, a + i, j - i);
    }
    i = j;
  }
  if (beats_) beats_->push(x, r, std::span<const std::uint8_t>(unscored).first(n));
  if (sink_) {
    // The files show no guess.
    std::vector<double>& shown = shown_;
    shown.assign(r.begin(), r.end());
    for (std::size_t i = 0; i < n; ++i)
      if (state_[i] == guessed) shown[i] = nan;
    sink_(shown, f);
  }
  if (keep_) {
    record_.samples.insert(record_.samples.end(), x.begin(), x.end());
    record_.filtered.insert(record_.filtered.end(), f.begin(), f.end());
    record_.rebuilt.insert(record_.rebuilt.end(), r.begin(), r.end());
  }

  auto drop = [n](auto& v) { v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n)); };
  drop(filtered_);
  drop(rebuilt_);
  drop(state_);
  drop(warm_);
  settled_ = end;
  // The input's finished samples go when the next come (append), not here: the samples
  // after them, most of a read, would be moved once a window.
  keepFrom_ = std::max(keepFrom_, end >= delay_ ? end - delay_ : 0);
}

void RecordStream::finish() {
  measure(end_);
  record_.length = end_;
  auto both = [&](std::size_t k) {
    return figures::BlockError{figures::figuresOf(sums_[k]), figures::figuresOf(sums_[k + 1])};
  };
  record_.coding = both(0);
  record_.total = both(2);
  record_.totalAligned = both(4);
  record_.filtering = both(6);
  record_.codingAligned = figures::figuresOf(sums_[8]);
  record_.costs = sumCosts(record_.blocks);
  if (beats_) record_.beats = beats_->finish();
}

}  // namespace evaluate
