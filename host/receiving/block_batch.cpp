// A batch of blocks: requests built, answered by the model or a node, checked, and each
// block rebuilt and measured, on as many threads as asked.
#include "block_batch.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "chain.h"
#include "decoded_reply.h"
#include "exit_status.h"
#include "model.h"
#include "reconstruct.h"
#include "record_text.h"
#include "send.h"
#include "stitching.h"
#include "verify.h"
#include "wire.h"

namespace evaluate {

diag::Reporter& reporterOf(const Options& options) {
  return options.reporter != nullptr ? *options.reporter : diag::standardError();
}

namespace {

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

// The node's replies to the requests, checked as a reply reader checks them.
int answer(const Options& options, const std::vector<send::Request>& requests,
           const std::function<std::string(std::size_t)>& progress,
           std::vector<wire::Reply>& replies) {
  replies.clear();
  diag::Reporter& out = reporterOf(options);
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
      out.error(
          fmt::format("{}: the node's reply was not verified against the model", requests[b].name));
      return exit_status::mismatch;
    }
    replies.push_back(exchanges[b].reply);
  }
  return exit_status::done;
}

// Runs work(0..n-1) on up to `jobs` threads (0: one a core); the status of the lowest
// index that failed, as a single thread stopping at its first failure would return.
int forEachIndex(std::size_t n, int jobs, const std::function<int(std::size_t)>& work) {
  Workers workers(std::max<std::size_t>(1, std::min(n, blockThreads(jobs))) - 1);
  workers.start(n, work);
  return workers.wait();
}

// A block of singles as doubles: a count known here and no aliasing, so the compiler
// converts them in vector lanes.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void widen(const float* __restrict in, double* __restrict out) {
  for (std::size_t i = 0; i < blockSize; ++i) out[i] = in[i];
}

// One block's figures from its reply and the chain run on the host, which gives what the
// reply does not carry. The block takes the reply's coefficients, the reply the block's
// old storage for them.
void measure(const Window& samples, std::size_t start, const chain::Block& chained,
             wire::Reply& reply, int delay, bool keepInput, evaluation::Block& block) {
  const reconstruct::Span& span = reconstruct::recoverableSpan();
  block.start = start;
  // The input is the window's: a copy only where the block's signals are kept.
  const std::span<const double> input = samples.samples.subspan(start - samples.first, blockSize);
  if (keepInput) block.input.assign(input.begin(), input.end());
  if (chained.filtered.size() == blockSize) {
    block.filtered.resize(blockSize);
    widen(chained.filtered.data(), block.filtered.data());
  } else {
    block.filtered.assign(chained.filtered.begin(), chained.filtered.end());
  }
  block.costs = figures::costs(blockSize, reply);
  block.coefficients.swap(reply.coefficients);
  for (std::size_t l = 0; l < block.thresholds.size(); ++l)
    block.thresholds[l] = chained.thresholds[l];
  block.rebuilt.resize(blockSize);
  reconstruct::rebuildMany(block.coefficients, block.rebuilt);

  // The record's samples `delay` before each of the block's, where it has them: from
  // sample `from` of the block on. The window holds them in place but for a block that
  // starts within `delay` of the record's start, whose head is zeros.
  const std::size_t d = static_cast<std::size_t>(delay);
  const std::size_t from = start >= d ? 0 : d - start;
  const std::span<const double> earlier =
      samples.samples.subspan(start + from - d - samples.first, blockSize - from);
  std::span<const double> delayed = earlier;
  if (from > 0) {
    thread_local std::vector<double> padded;
    padded.resize(blockSize);
    std::fill(padded.begin(), padded.begin() + static_cast<std::ptrdiff_t>(from), 0.0);
    std::copy(earlier.begin(), earlier.end(), padded.begin() + static_cast<std::ptrdiff_t>(from));
    delayed = padded;
  }
  const int first = static_cast<int>(from);
  const std::array<figures::Pair, 4> pairs = {{{block.filtered, block.rebuilt, 0},
                                               {input, block.rebuilt, 0},
                                               {delayed, block.rebuilt, first},
                                               {delayed, block.filtered, first}}};
  std::array<figures::BlockError, 4> found;
  figures::compareBlocks(pairs, span.ranges, found);
  block.coding = found[0];
  block.total = found[1];
  block.totalAligned = found[2];
  block.filtering = found[3];
}

// What a block's thread keeps from block to block, so a block allocates nothing of its own.
struct Scratch {
  std::vector<float> stored;
  std::vector<std::size_t> inexact;
  chain::Block chained;
  wire::Reply reply;  ///< a decoded reply, its runs' storage kept
};

// A block as new but for its signals' storage, kept so that their pages are not faulted
// in again for every batch. The filtered block, the coefficients and the rebuild keep
// their length too: measure() and a decoded reply write every value of them, so they are
// not zeroed first.
void reuse(evaluation::Block& block) {
  evaluation::Block fresh;
  fresh.input = std::move(block.input);
  fresh.filtered = std::move(block.filtered);
  fresh.coefficients = std::move(block.coefficients);
  fresh.rebuilt = std::move(block.rebuilt);
  fresh.input.clear();
  if (fresh.filtered.size() != blockSize) fresh.filtered.clear();
  if (fresh.coefficients.size() != blockSize) fresh.coefficients.clear();
  if (fresh.rebuilt.size() != blockSize) fresh.rebuilt.clear();
  block = std::move(fresh);
}

Scratch& threadScratch() {
  thread_local Scratch scratch;
  return scratch;
}

// The chain run on the host for the samples the node stores from `reply`'s request,
// checked against the reply value for value, then the figures. The block is left
// unmeasured (start unchanged) with the error reported on failure.
int measureReply(const Window& samples, std::size_t start, const wire::Reply& reply,
                 const std::string& name, int delay, bool keepInput, evaluation::Block& block,
                 diag::Reporter& out) {
  Scratch& scratch = threadScratch();
  scratch.stored.resize(blockSize);
  scratch.inexact.clear();
  wire::storedSamples(samples.samples.subspan(start - samples.first, blockSize), scratch.stored,
                      scratch.inexact);
  chain::runForFigures(scratch.stored, scratch.chained);
  if (const std::string why = chainDisagreement(scratch.chained, reply); !why.empty()) {
    out.error(
        fmt::format("{}: the chain run on the host and the reply disagree ({}): the filtered "
                    "block and thresholds would not be the reply's, so no figures",
                    name, why));
    return exit_status::error;
  }
  wire::Reply taken = reply;
  measure(samples, start, scratch.chained, taken, delay, keepInput, block);
  return exit_status::done;
}

// A block through the model without its text: the samples the node would store, the
// chain run once, its run list decoded as a reply reader decodes the model's records
// (model::decodedReply; test_decoded_reply holds it to the text path). A run list whose
// records would not pass the reply check takes the text path, which says why. Indices
// of samples no field sends exactly go to `inexact`. The block's name is made only for
// that path and its messages, not for every block.
int modelBlock(const Window& samples, std::size_t start, const std::function<std::string()>& nameOf,
               int delay, bool keepInput, evaluation::Block& block,
               std::vector<std::size_t>& inexact, diag::Reporter& out) {
  Scratch& scratch = threadScratch();
  scratch.stored.resize(blockSize);
  wire::storedSamples(samples.samples.subspan(start - samples.first, blockSize), scratch.stored,
                      inexact);
  chain::runForFigures(scratch.stored, scratch.chained);
  // Decoded into the block's old coefficients' storage, which the decoding overwrites
  // whole, so it is not cleared; measure() swaps it back with the thread's own.
  wire::Reply& reply = scratch.reply;
  reply.coefficients.swap(block.coefficients);
  if (model::decodedReply(scratch.chained.runList, reply)) {
    measure(samples, start, scratch.chained, reply, delay, keepInput, block);
    return exit_status::done;
  }
  const std::string name = nameOf();
  const send::Request request{
      name, blockSize, 0,
      wire::buildRequest(samples.samples.subspan(start - samples.first, blockSize))};
  if (const int answered = modelReply(request, reply, out); answered != exit_status::done)
    return answered;
  return measureReply(samples, start, reply, name, delay, keepInput, block, out);
}
}  // namespace

std::size_t blockThreads(int jobs) {
  const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
  return jobs > 0 ? static_cast<std::size_t>(jobs) : cores;
}

Workers::Workers(std::size_t helpers) {
  threads_.reserve(helpers);
  for (std::size_t t = 0; t < helpers; ++t) threads_.emplace_back([this] { serve(); });
}

Workers::~Workers() {
  {
    const std::lock_guard hold(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void Workers::start(std::size_t n, std::function<int(std::size_t)> work) {
  {
    std::unique_lock hold(lock_);
    // A helper that woke late for the work before may still be looking at it.
    idle_.wait(hold, [&] { return busy_ == 0; });
    work_ = std::move(work);
    n_ = n;
    status_.assign(n, exit_status::done);
    thrown_.assign(n, nullptr);
    next_ = 0;
    firstFailed_ = n;
    ++generation_;
  }
  wake_.notify_all();
}

void Workers::take() {
  for (std::size_t k = next_++; k < n_ && k < firstFailed_; k = next_++) {
    try {
      status_[k] = work_(k);
    } catch (...) {
      thrown_[k] = std::current_exception();
      status_[k] = exit_status::error;
    }
    if (status_[k] == exit_status::done) continue;
    std::size_t first = firstFailed_;
    while (k < first && !firstFailed_.compare_exchange_weak(first, k)) {
    }
  }
}

void Workers::serve() {
  std::size_t served = 0;
  for (;;) {
    {
      std::unique_lock hold(lock_);
      wake_.wait(hold, [&] { return stop_ || generation_ != served; });
      if (stop_) return;
      served = generation_;
      ++busy_;
    }
    take();
    {
      const std::lock_guard hold(lock_);
      --busy_;
    }
    idle_.notify_all();
  }
}

int Workers::wait() {
  take();
  {
    // Every index is taken now: those the helpers took are done once none is busy.
    std::unique_lock hold(lock_);
    idle_.wait(hold, [&] { return busy_ == 0; });
  }
  for (std::size_t k = 0; k < n_; ++k) {
    if (thrown_[k]) std::rethrow_exception(thrown_[k]);
    if (status_[k] != exit_status::done) return status_[k];
  }
  return exit_status::done;
}

void ModelBatch::start(Workers& workers, const Options& options, const std::string& name,
                       const Window& window, std::size_t firstSample,
                       std::vector<std::size_t> starts, std::size_t firstNumber, int delay,
                       std::vector<evaluation::Block>& measured) {
  workers_ = &workers;
  window_ = window;
  firstSample_ = firstSample;
  starts_ = std::move(starts);
  inexactOf_.resize(starts_.size());
  for (std::vector<std::size_t>& fields : inexactOf_) fields.clear();
  const bool keepInput = options.keep != Keep::figures;
  measured.resize(starts_.size());
  for (evaluation::Block& block : measured) reuse(block);
  diag::Reporter& out = reporterOf(options);
  workers.start(starts_.size(), [this, &out, &name, &measured, firstNumber, delay,
                                 keepInput](std::size_t k) {
    return modelBlock(
        window_, starts_[k], [&] { return fmt::format("{} block {}", name, firstNumber + k + 1); },
        delay, keepInput, measured[k], inexactOf_[k], out);
  });
}

int ModelBatch::finish(Inexact& inexact) {
  const int status = workers_->wait();
  for (std::size_t b = 0; b < starts_.size(); ++b) {
    for (std::size_t i : inexactOf_[b]) {
      if (inexact.shown.size() < 5)
        inexact.shown.emplace_back(firstSample_ + starts_[b] + i, window_.at(starts_[b] + i));
      ++inexact.count;
    }
  }
  return status;
}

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

int runBlocks(const Options& options, const std::string& name, const Window& window,
              std::size_t firstSample, std::span<const std::size_t> starts, std::size_t firstNumber,
              int delay, Inexact& inexact, const std::function<std::string(std::size_t)>& progress,
              std::vector<evaluation::Block>& measured) {
  diag::Reporter& out = reporterOf(options);
  auto blockName = [&](std::size_t b) {
    return fmt::format("{} block {}", name, firstNumber + b + 1);
  };
  auto noteInexact = [&](std::size_t b, std::span<const std::size_t> fields) {
    for (std::size_t i : fields) {
      if (inexact.shown.size() < 5)
        inexact.shown.emplace_back(firstSample + starts[b] + i, window.at(starts[b] + i));
      ++inexact.count;
    }
  };
  // Each block's reply and figures depend on that block alone, so the batch's blocks
  // run on all the threads asked for.
  // With figures only, a block's signals go once it is stitched, which needs no input.
  const bool keepInput = options.keep != Keep::figures;
  measured.resize(starts.size());
  for (evaluation::Block& block : measured) reuse(block);
  if (!options.node) {
    std::vector<std::vector<std::size_t>> inexactOf(starts.size());
    const int status = forEachIndex(starts.size(), options.jobs, [&](std::size_t k) {
      return modelBlock(
          window, starts[k], [&] { return blockName(k); }, delay, keepInput, measured[k],
          inexactOf[k], out);
    });
    for (std::size_t b = 0; b < starts.size(); ++b) noteInexact(b, inexactOf[b]);
    return status;
  }
  std::vector<send::Request> requests;
  for (std::size_t b = 0; b < starts.size(); ++b) {
    const std::span<const double> block =
        window.samples.subspan(starts[b] - window.first, blockSize);
    std::vector<std::size_t> fields;
    requests.push_back({blockName(b), blockSize, 0, wire::buildRequest(block, &fields)});
    noteInexact(b, fields);
  }
  std::vector<wire::Reply> replies;
  if (const int status = answer(options, requests, progress, replies); status != exit_status::done)
    return status;
  return forEachIndex(starts.size(), options.jobs, [&](std::size_t k) {
    return measureReply(window, starts[k], replies[k], requests[k].name, delay, keepInput,
                        measured[k], out);
  });
}

}  // namespace evaluate
