// The evaluation pipeline: each job read, cut into blocks, run through the model or a
// node in parallel batches, measured and stitched, with a progress bar on a terminal.
#include "evaluate.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <thread>

#include "annotations.h"
#include "beats_command.h"
#include "chain.h"
#include "exit_status.h"
#include "filter.h"
#include "model.h"
#include "reconstruct.h"
#include "record_text.h"
#include "stitching.h"
#include "verify.h"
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

// Blocks sent to a node in one exchange: a few at a time keeps the requests in memory
// small whatever the record's length.
constexpr std::size_t nodeBatch = 64;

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

}  // namespace evaluate
