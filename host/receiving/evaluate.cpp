// The evaluation pipeline: each job read, cut into blocks, run through the model or a
// node in batches (block_batch.h), measured and stitched, with a progress bar on a terminal.
#include "evaluate.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <span>
#include <thread>

#include "annotations.h"
#include "beats_command.h"
#include "beats_feed.h"
#include "block_batch.h"
#include "exit_status.h"
#include "rebuilt_stream.h"
#include "reconstruct.h"
#include "record_stream.h"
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

// Their memory goes back too: `v = {}` would keep each vector's capacity.
// A block's signals handed to `spare`, a block whose own were taken, for the next batch.
void dropSignals(evaluation::Block& block, evaluation::Block& spare) {
  spare.input = std::move(block.input);
  spare.filtered = std::move(block.filtered);
  spare.coefficients = std::move(block.coefficients);
  spare.rebuilt = std::move(block.rebuilt);
  block.input = {};
  block.filtered = {};
  block.coefficients = {};
  block.rebuilt = {};
}

// The run's progress over every worker: blocks done of those the headers promise, and
// records done, redrawn at most ten times a second.
class Progress {
 public:
  Progress(const Bar* bar, std::size_t blocks, std::size_t records)
      : bar_(bar), total_(blocks), records_(records) {}
  // The blocks of a record whose header does not give its length (text), once read.
  void addTotal(std::size_t n) { total_ += n; }
  void addBlocks(std::size_t n) {
    blocks_ += n;
    redraw(false);
  }
  void recordDone() {
    ++recordsDone_;
    redraw(false);
  }
  // The last state, however soon after the one before.
  void finish() {
    redraw(true);
    if (bar_) bar_->finish();
  }
  // The label with `extra` blocks more done, for a node's exchanges.
  std::string label(std::size_t extra) const {
    const std::size_t total = std::max<std::size_t>(1, total_);
    const std::size_t done = std::min(total, blocks_.load() + extra);
    const std::string where =
        records_ > 1 ? fmt::format("{}/{} records, ", recordsDone_.load(), records_) : "";
    return Bar::label(static_cast<double>(done) / static_cast<double>(total),
                      fmt::format("{}{}/{} blocks", where, done, total));
  }
  bool shown() const { return bar_ != nullptr; }

 private:
  void redraw(bool now) {
    if (!bar_) return;
    const std::lock_guard hold(lock_);
    const auto t = std::chrono::steady_clock::now();
    if (!now && t - drawn_ < std::chrono::milliseconds(100)) return;
    drawn_ = t;
    bar_->show(label(0));
  }
  const Bar* bar_;
  std::atomic<std::size_t> total_;
  std::size_t records_;
  std::atomic<std::size_t> blocks_{0};
  std::atomic<std::size_t> recordsDone_{0};
  std::mutex lock_;
  std::chrono::steady_clock::time_point drawn_{};
};

// Blocks run and stitched together on one thread: their signals stay in cache.
constexpr std::size_t blocksAtOnce = 8;

// Blocks a record of `samples` gives when it has no gaps: what the bar counts to.
std::size_t expectedBlocks(std::size_t samples, int hop) {
  return samples < blockSize ? 0 : blockStarts(samples, hop).size();
}

// The record's samples [first, first + count), in record indices, into `out`, and whether
// every one is a finite single (record_file::allFiniteInSingle); an exit status, the
// error reported.
using Reader = std::function<int(std::size_t first, std::size_t count, std::vector<double>& out,
                                 bool& finite)>;

// What a job shares with the run around it.
struct Context {
  Progress* progress = nullptr;
  int blockJobs = 0;  // threads for a record's blocks
  const std::atomic<bool>* cancel = nullptr;
};

int runOne(const Options& options, const std::string& name, const record_file::Record& meta,
           std::size_t length, const Reader& read, std::size_t firstSample,
           const std::vector<std::int64_t>* reference, const std::string& rebuiltAs,
           evaluation::Record& record, const Context& context) {
  diag::Reporter& out = reporterOf(options);
  if (options.hop < 1 || options.hop > blockLength)
    throw std::invalid_argument("evaluate: hop is 1..1024");
  record = {};
  record.name = name;
  record.frequencyHz = meta.frequencyHz;
  record.units = meta.units;
  record.hop = options.hop;
  record.delay = filtersDelay();
  record.format = meta.format;
  record.channel = meta.channelName;
  record.bitsPerSample = options.bits.value_or(meta.bitsPerSample);
  record.firstSample = firstSample;
  record.node = options.node ? options.node->port : "model";

  std::optional<BeatsFeed> beats;
  if (options.beats && meta.frequencyHz > 0) {
    // With threads to spare the rebuild's detector runs beside the input's, not after it.
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    const bool spare = context.blockJobs > 1 || (context.blockJobs == 0 && cores > 1);
    beats.emplace(meta.frequencyHz, record.delay,
                  reference ? std::optional(*reference) : std::nullopt, spare);
  }
  std::optional<RebuiltStream> files;
  if (!options.rebuiltDir.empty()) {
    files.emplace(options.rebuiltDir, rebuiltAs, record.units, record.frequencyHz);
  }
  RecordStream::Sink sink;
  if (files) {
    sink = [&](std::span<const double> rebuilt, std::span<const double> filtered) {
      files->append(rebuilt, filtered);
    };
  }
  RecordStream stream(record, options.hop, options.keep != Keep::figures, beats ? &*beats : nullptr,
                      sink);
  Options batchOptions = options;
  batchOptions.jobs = context.blockJobs;
  const std::size_t batch = std::clamp<std::size_t>(options.readBlocks, 1, nodeBatch);
  const std::size_t chunk =
      std::max(blockSize, options.readBlocks * static_cast<std::size_t>(options.hop));
  Inexact inexact;
  std::size_t plotted = 0;  // the block whose signals are kept for a plot
  // The gap-free record's count (gaps change it a little): the list is not moved as it grows.
  if (length >= blockSize) {
    const std::size_t rest = length - blockSize;
    const auto hop = static_cast<std::size_t>(options.hop);
    record.blocks.reserve(rest / hop + 1 + (rest % hop != 0 ? 1 : 0));
  }
  // The blocks last run, whose signals' storage the next ones reuse.
  std::vector<evaluation::Block> measured;
  // The measured blocks stitched in order and kept, their signals as options.keep says.
  auto stitchMeasured = [&](std::vector<evaluation::Block>& blocks) {
    for (evaluation::Block& block : blocks) {
      stream.stitch(block);
      // Its signals move on; the block left behind takes back those dropped.
      record.blocks.push_back(std::move(block));
      // The plot shows the block of the largest coding PRDN, the first of them.
      const std::size_t at = record.blocks.size() - 1;
      if (options.keep == Keep::everything) continue;
      if (options.keep == Keep::plotted &&
          (at == 0 ||
           record.blocks[at].coding.span.prdn > record.blocks[plotted].coding.span.prdn)) {
        if (at != 0) dropSignals(record.blocks[plotted], block);
        plotted = at;
      } else {
        dropSignals(record.blocks[at], block);
      }
    }
  };
  // On one thread through the model a batch runs a few blocks at a time, each few
  // stitched while its signals are still in cache and their storage reused by the next;
  // the batch is still settled whole, so its sums are merged where they were. Threads
  // and a node's exchanges take the batch at once.
  const std::size_t step = options.node || context.blockJobs != 1 ? batch : blocksAtOnce;
  // Every ready block in order, a batch at a time, each stitched as it comes.
  auto runReady = [&](bool last) {
    while (stream.ready().size() >= batch || (last && !stream.ready().empty())) {
      if (context.cancel && *context.cancel) return exit_status::error;
      const std::vector<std::size_t> starts = stream.take(batch);
      for (std::size_t part = 0; part < starts.size(); part += step) {
        const std::span<const std::size_t> these =
            std::span(starts).subspan(part, std::min(step, starts.size() - part));
        const std::size_t first = record.blocks.size();
        const int status = runBlocks(
            batchOptions, name, stream.window(), firstSample, these, first, record.delay, inexact,
            [&](std::size_t r) { return context.progress->label(r); }, measured);
        if (status != exit_status::done) return status;
        stitchMeasured(measured);
      }
      stream.settle();
      context.progress->addBlocks(starts.size());
    }
    return exit_status::done;
  };
  // Through the model on threads, the pool kept for the record: the next batch runs while
  // the one before is stitched and settled. No sample comes in meanwhile, so the window
  // the running batch reads stays where it is. A batch is started only once the one
  // before has succeeded, so the first failure reported is a single thread's.
  std::optional<Workers> workers;
  if (!options.node && context.blockJobs != 1) {
    // No more threads than a batch has blocks, nor than a short record has.
    const std::size_t blocks = std::max<std::size_t>(1, expectedBlocks(length, options.hop));
    workers.emplace(std::min({blockThreads(context.blockJobs), batch, blocks}) - 1);
  }
  std::array<std::vector<evaluation::Block>, 2> buffers;
  std::array<ModelBatch, 2> batches;
  auto runOverlapped = [&](bool last) {
    auto ready = [&] {
      return stream.ready().size() >= batch || (last && !stream.ready().empty());
    };
    auto cancelled = [&] { return context.cancel && *context.cancel; };
    if (!ready()) return exit_status::done;
    if (cancelled()) return exit_status::error;
    std::size_t number = record.blocks.size();
    std::size_t now = 0;
    batches[now].start(*workers, options, name, stream.window(), firstSample, stream.take(batch),
                       number, record.delay, buffers[now]);
    for (;;) {
      if (const int status = batches[now].finish(inexact); status != exit_status::done)
        return status;
      number += batches[now].starts().size();
      const bool more = ready();
      const bool stop = more && cancelled();
      const bool next = more && !stop;
      if (next) {
        batches[1 - now].start(*workers, options, name, stream.window(), firstSample,
                               stream.take(batch), number, record.delay, buffers[1 - now]);
      }
      stitchMeasured(buffers[now]);
      if (next)
        stream.settleBefore(batches[1 - now].starts().front());
      else
        stream.settle();
      context.progress->addBlocks(batches[now].starts().size());
      if (stop) return exit_status::error;
      if (!next) return exit_status::done;
      now = 1 - now;
    }
  };

  // A window is read in pieces: one buffer of a piece is reused, where a window's would be
  // faulted in anew each time. The blocks still run a window at a time: where the running
  // sums are merged decides their last bits.
  constexpr std::size_t piece = std::size_t{1} << 16;
  stream.reserve(std::min(length, chunk) + 2 * blockSize,
                 std::min(length, batch * static_cast<std::size_t>(options.hop)) + 2 * blockSize);
  std::vector<double> samples;
  for (std::size_t pos = 0; pos < length; pos += chunk) {
    const std::size_t count = std::min(chunk, length - pos);
    for (std::size_t at = pos; at < pos + count; at += piece) {
      const std::size_t part = std::min(piece, pos + count - at);
      // Most pieces: every sample a finite single, as the read found.
      bool fine = false;
      if (const int status = read(at, part, samples, fine); status != exit_status::done)
        return status;
      for (std::size_t i = 0; !fine && i < samples.size(); ++i) {
        if (!std::isnan(samples[i]) && !std::isfinite(static_cast<float>(samples[i]))) {
          out.error(
              fmt::format("{}: sample {} is {} in single precision: the figures of a block "
                          "holding it would mean nothing",
                          name, firstSample + at + i, static_cast<float>(samples[i])));
          return exit_status::error;
        }
      }
      stream.append(samples, fine);
    }
    if (pos + count == length) stream.end();
    const bool last = pos + count == length;
    if (const int status = workers ? runOverlapped(last) : runReady(last);
        status != exit_status::done)
      return status;
  }
  if (record.segments.empty()) {
    out.error(fmt::format("{}: {} sample{} ({} missing), no gap-free run of a block of {}", name,
                          length, length == 1 ? "" : "s", record.missing, blockLength));
    return exit_status::error;
  }
  warnInexact(name, inexact, out);
  stream.finish();
  if (files) {
    if (const std::string failed = files->finish(); !failed.empty()) {
      out.error(fmt::format("{}: {}", name, failed));
      return exit_status::error;
    }
  }
  return exit_status::done;
}

// A record already in memory, read a window at a time all the same.
Reader inMemory(const std::vector<double>& samples) {
  return [&samples](std::size_t first, std::size_t count, std::vector<double>& out, bool& finite) {
    out.assign(samples.begin() + static_cast<std::ptrdiff_t>(first),
               samples.begin() + static_cast<std::ptrdiff_t>(first + count));
    finite = record_file::allFiniteInSingle(out);
    return exit_status::done;
  };
}

int runJob(const Options& options, const Job& job, evaluation::Record& record,
           const Context& context) {
  record_file::Options read = options.read;
  read.channel = job.channel;
  read.allowNonfinite = true;  // missing samples are gaps; infinities are refused below
  diag::Reporter& out = reporterOf(options);
  // WFDB and EDF are read a window at a time; text (and standard input) whole.
  const record_file::Info info = record_file::info(job.path, read);
  record_file::Record whole;
  std::size_t length = info.signal.length;
  double rateHz = info.signal.frequencyHz;
  record_file::Options head = read;
  if (info.windowed) {
    // The first sample tells what the file is, with the checks and warnings of a whole read.
    head.from = 0;
    head.to = 1;
    head.checkWhole = true;
  }
  record_file::Result got = record_file::read(job.path, head);
  if (!got.ok) {
    out.error(got.error);
    return exit_status::error;
  }
  for (const std::string& warning : got.warnings) out.warning(warning);
  if (!info.windowed) {
    whole = std::move(got.record);
    length = whole.samples.size();
    rateHz = whole.frequencyHz;
  }
  const record_file::Record& meta = info.windowed ? got.record : whole;
  std::string error;
  const std::optional<std::size_t> from = options.from.empty()
                                              ? std::optional<std::size_t>(0)
                                              : parseSampleNumber(options.from, rateHz, error);
  const std::optional<std::size_t> to = options.to.empty()
                                            ? std::optional<std::size_t>(length)
                                            : parseSampleNumber(options.to, rateHz, error);
  if (!from || !to) {
    out.error(fmt::format("{}: {}", recordName(job.path), error));
    return exit_status::error;
  }
  if (*from >= *to || *to > length) {
    out.error(
        fmt::format("{}: the window {}..{} (samples from 0, the end exclusive) is not "
                    "inside its {} samples",
                    recordName(job.path), *from, *to, length));
    return exit_status::error;
  }
  std::optional<std::vector<std::int64_t>> reference;
  if (!options.annotations.empty()) {
    const std::string path = beats::annotationPath(job.path, options.annotations);
    const beats::ReadResult annotations =
        beats::readAnnotations(path, static_cast<std::int64_t>(length));
    if (!annotations.ok) {
      out.error(annotations.error);
      return exit_status::error;
    }
    reference = beats::beatsInWindow(beats::beatSamples(annotations.annotations),
                                     static_cast<std::int64_t>(*from),
                                     static_cast<std::int64_t>(*to - *from));
  }
  const std::string name =
      recordName(job.path) +
      (meta.channelName.empty() && job.channel.empty()
           ? ""
           : fmt::format(" channel {}", meta.channelName.empty() ? job.channel : meta.channelName));
  Reader reader;
  if (info.windowed) {
    reader = [&](std::size_t first, std::size_t count, std::vector<double>& samples, bool& finite) {
      record_file::Options window = read;
      window.from = *from + first;
      window.to = *from + first + count;
      record_file::Result part = record_file::read(job.path, window, std::move(samples));
      if (!part.ok || part.record.samples.size() != count) {
        out.error(part.ok ? fmt::format("{}: {} samples read of the {} asked for at sample {}",
                                        recordName(job.path), part.record.samples.size(), count,
                                        *window.from)
                          : part.error);
        return exit_status::error;
      }
      finite = part.record.allFiniteSingles;
      samples = std::move(part.record.samples);
      return exit_status::done;
    };
  } else {
    // In place: a long record is not copied for its window.
    whole.samples.resize(*to);
    whole.samples.erase(whole.samples.begin(),
                        whole.samples.begin() + static_cast<std::ptrdiff_t>(*from));
    reader = inMemory(whole.samples);
    context.progress->addTotal(expectedBlocks(whole.samples.size(), options.hop));
  }
  evaluation::Record as;
  as.name = recordName(job.path);
  as.channel = meta.channelName.empty() ? job.channel : meta.channelName;
  const int status = runOne(options, name, meta, *to - *from, reader, *from,
                            reference ? &*reference : nullptr, rebuiltName(as), record, context);
  if (status == exit_status::done) {
    record.name = recordName(job.path);
    // A channel the file does not name is named by the number it was asked for.
    if (record.channel.empty()) record.channel = job.channel;
  }
  return status;
}

}  // namespace

int run(const Options& options, const Job& job, evaluation::Record& record) {
  Progress progress(nullptr, 1, 1);
  return runJob(options, job, record, {&progress, options.jobs, nullptr});
}

int run(const Options& options, const std::string& name, const record_file::Record& read,
        evaluation::Record& record) {
  Progress progress(nullptr, 1, 1);
  evaluation::Record as;
  as.name = name;
  as.channel = read.channelName;
  return runOne(options, name, read, read.samples.size(), inMemory(read.samples), 0, nullptr,
                rebuiltName(as), record, {&progress, options.jobs, nullptr});
}

namespace {

// A job's outcome, kept until every job before it is reported.
struct Outcome {
  bool finished = false;
  int status = exit_status::done;
  std::exception_ptr thrown;  // thrown again where one thread would have thrown it
  evaluation::Record record;
  diag::Collector messages;
};

}  // namespace

namespace {

// Two jobs whose rebuilt records would take one name would write the same files, at once
// on parallel workers: refused before anything runs, naming both.
int refuseSharedRebuiltNames(const Options& options, const std::vector<Job>& jobs) {
  if (options.rebuiltDir.empty()) return exit_status::done;
  std::map<std::string, const Job*> taken;
  for (const Job& job : jobs) {
    record_file::Options read = options.read;
    read.channel = job.channel;
    const record_file::Info info = record_file::info(job.path, read);
    evaluation::Record as;
    as.name = recordName(job.path);
    as.channel = info.windowed && !info.signal.name.empty() ? info.signal.name : job.channel;
    const std::string name = rebuiltName(as);
    const auto [at, isNew] = taken.emplace(name, &job);
    if (!isNew) {
      reporterOf(options).error(fmt::format(
          "{} and {}: both would be written as {} in {}; write them into different "
          "directories",
          at->second->channel.empty() ? at->second->path
                                      : at->second->path + " channel " + at->second->channel,
          job.channel.empty() ? job.path : job.path + " channel " + job.channel, name,
          options.rebuiltDir));
      return exit_status::error;
    }
  }
  return exit_status::done;
}

}  // namespace

int runAll(const Options& options, const std::vector<Job>& jobs,
           const std::function<int(evaluation::Record&)>& done,
           const std::function<void(std::size_t, const evaluation::Record&)>& jobDone) {
  if (const int refused = refuseSharedRebuiltNames(options, jobs); refused != exit_status::done)
    return refused;
  const Bar bar(options.progress);
  // The bar's total from the headers alone, before any sample is read.
  std::size_t expected = 0;
  if (options.progress) {
    for (const Job& job : jobs) {
      record_file::Options read = options.read;
      read.channel = job.channel;
      const record_file::Info info = record_file::info(job.path, read);
      if (!info.windowed) continue;  // counted once read
      std::string ignored;
      const double rate = info.signal.frequencyHz;
      const std::size_t length = info.signal.length;
      const std::size_t from =
          options.from.empty() ? 0 : parseSampleNumber(options.from, rate, ignored).value_or(0);
      const std::size_t to = options.to.empty()
                                 ? length
                                 : parseSampleNumber(options.to, rate, ignored).value_or(length);
      if (from < to && to <= length) expected += expectedBlocks(to - from, options.hop);
    }
  }
  Progress progress(options.progress ? &bar : nullptr, expected, jobs.size());
  const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
  const std::size_t threads = options.jobs > 0 ? static_cast<std::size_t>(options.jobs) : cores;
  // A node is one serial line: its jobs go one after another.
  const std::size_t workers = options.node ? 1 : std::min(threads, jobs.size());
  if (workers <= 1) {
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      evaluation::Record record;
      const int status = runJob(options, jobs[j], record, {&progress, options.jobs, nullptr});
      if (status != exit_status::done) return status;
      if (jobDone) jobDone(j, record);
      progress.recordDone();
      if (const int after = done(record); after != exit_status::done) return after;
    }
    progress.finish();
    return exit_status::done;
  }
  // Jobs run on the workers, each record's blocks on its share of the threads; they are
  // reported in order, each with its messages, as one thread would report them.
  const int blockJobs = static_cast<int>(std::max<std::size_t>(1, threads / workers));
  std::vector<Outcome> outcomes(jobs.size());
  std::mutex lock;
  std::condition_variable finished;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> cancel{false};
  Options quiet = options;
  auto worker = [&] {
    for (std::size_t j = next++; j < jobs.size() && !cancel; j = next++) {
      Outcome& o = outcomes[j];
      Options own = quiet;
      own.reporter = &o.messages;
      int status = exit_status::error;
      try {
        status = runJob(own, jobs[j], o.record, {&progress, blockJobs, &cancel});
        if (status == exit_status::done && jobDone) jobDone(j, o.record);
      } catch (...) {
        o.thrown = std::current_exception();
      }
      progress.recordDone();
      const std::lock_guard hold(lock);
      o.status = status;
      o.finished = true;
      finished.notify_all();
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(workers);
  for (std::size_t t = 0; t < workers; ++t) pool.emplace_back(worker);
  diag::Reporter& out = reporterOf(options);
  int status = exit_status::done;
  for (std::size_t j = 0; j < jobs.size() && status == exit_status::done; ++j) {
    Outcome& o = outcomes[j];
    {
      std::unique_lock hold(lock);
      finished.wait(hold, [&] { return o.finished; });
    }
    for (diag::Message& m : o.messages.take()) out.report(std::move(m));
    if (o.thrown) {
      cancel = true;
      for (std::thread& t : pool) t.join();
      std::rethrow_exception(o.thrown);
    }
    status = o.status;
    if (status == exit_status::done) status = done(o.record);
    o.record = {};  // reported: a finished record's memory goes back
  }
  cancel = true;
  for (std::thread& t : pool) t.join();
  if (status == exit_status::done) progress.finish();
  return status;
}
}  // namespace evaluate
