// The evaluation pipeline: each job read, cut into blocks, run through the model or a
// node in batches (block_batch.h), measured and stitched, with a progress bar on a terminal.
#include "evaluate.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>

#include "annotations.h"
#include "beats_command.h"
#include "block_batch.h"
#include "exit_status.h"
#include "reconstruct.h"
#include "stitching.h"
#include "wire.h"

namespace evaluate {
namespace {

static_assert(blockLength == wire::maxSamples && blockLength == reconstruct::blockLength);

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

}  // namespace

std::vector<std::size_t> blockStarts(std::size_t samples, int hop) {
  if (hop < 1 || hop > blockLength) throw std::invalid_argument("evaluate: hop is 1..1024");
  std::vector<std::size_t> starts;
  if (samples < blockSize) return starts;
  for (std::size_t s = 0; s + blockSize <= samples; s += static_cast<std::size_t>(hop))
    starts.push_back(s);
  if (starts.back() + blockSize < samples) starts.push_back(samples - blockSize);
  return starts;
}

std::optional<std::size_t> parseSampleNumber(const std::string& text, double rateHz,
                                             std::string& error) {
  return record_file::parseTime(text, rateHz, error);
}

namespace {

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
  const Window window{samples, 0};
  for (std::size_t first = 0; first < starts.size(); first += nodeBatch) {
    const std::size_t end = std::min(starts.size(), first + nodeBatch);
    if (progress.bar) progress.bar->show(label(first));
    std::vector<evaluation::Block> measured;
    const int status = runBlocks(
        options, name, window, firstSample,
        std::span<const std::size_t>(starts).subspan(first, end - first), first, record.delay,
        inexact, [&](std::size_t r) { return label(first + r); }, measured);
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

}  // namespace evaluate
