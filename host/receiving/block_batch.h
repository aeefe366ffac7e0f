// A batch of blocks through the model (or a node) and measured: the requests built from
// the record's samples, the replies checked, each block rebuilt and its figures taken.
// The pipeline around it reads the record, stitches the blocks and sums the figures.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "diagnostics.h"
#include "evaluate.h"
#include "evaluation.h"

namespace evaluate {

/// Blocks sent to a node in one exchange: a few at a time keeps the requests in memory
/// small whatever the record's length.
constexpr std::size_t nodeBatch = 64;

/// The record's samples from index `first` on, as far as the pipeline holds them.
struct Window {
  std::span<const double> samples;
  std::size_t first = 0;  ///< the record index of samples[0]
  double at(std::size_t index) const { return samples[index - first]; }
};

/// Samples the node cannot take exactly, gathered over a record for one warning.
struct Inexact {
  std::size_t count = 0;
  std::vector<std::pair<std::size_t, double>> shown;  ///< (sample number, value)
};

/// The same warning as send gives, for the first few such samples of the record.
void warnInexact(const std::string& name, const Inexact& inexact, diag::Reporter& out);

/// Where errors go: options.reporter, else the tool's standard error.
diag::Reporter& reporterOf(const Options& options);

/// Threads kept for a record's batches, so none is made and joined per batch. A batch
/// started runs on them while the calling thread does other work; the calling thread
/// takes part once it waits.
class Workers {
 public:
  /// `helpers` threads beside the one that waits.
  explicit Workers(std::size_t helpers);
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  /// Runs work(0..n-1), taken in order, until every index is done or one fails; returns
  /// at once. The previous work must have been waited for.
  void start(std::size_t n, std::function<int(std::size_t)> work);
  /// Takes part until the work is done: the status of the lowest index that failed, as a
  /// single thread stopping at its first failure would return; a thrown exception is
  /// thrown again here (the lowest index's).
  int wait();

 private:
  void serve();
  void take();

  std::vector<std::thread> threads_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::size_t generation_ = 0;  // counts start(): a helper serves each once
  std::size_t busy_ = 0;        // helpers inside take()
  bool stop_ = false;
  // The work: set under the lock while no helper is busy, read by the busy ones.
  std::function<int(std::size_t)> work_;
  std::size_t n_ = 0;
  std::vector<int> status_;
  std::vector<std::exception_ptr> thrown_;
  std::atomic<std::size_t> next_{0};
  // The lowest index that failed so far (n_: none): an index after it is not run, one
  // before it is, as a single thread would have run it.
  std::atomic<std::size_t> firstFailed_{0};
};

/// The threads a record's blocks may run on when `jobs` are asked for (0: one a core).
std::size_t blockThreads(int jobs);

/// A batch of blocks through the model on `workers`, started and finished apart so the
/// calling thread can stitch the batch before while it runs. As runBlocks gives, but for
/// a node. Every argument must stay valid until finish(); the window's samples unmoved.
class ModelBatch {
 public:
  void start(Workers& workers, const Options& options, const std::string& name,
             const Window& window, std::size_t firstSample, std::vector<std::size_t> starts,
             std::size_t firstNumber, int delay, std::vector<evaluation::Block>& measured);
  /// Waits for the blocks and notes their inexact samples: an exit status, on failure the
  /// error reported and the blocks not to be used.
  int finish(Inexact& inexact);
  /// The starts of the batch last started.
  const std::vector<std::size_t>& starts() const { return starts_; }

 private:
  Workers* workers_ = nullptr;
  Window window_;
  std::size_t firstSample_ = 0;
  std::vector<std::size_t> starts_;
  std::vector<std::vector<std::size_t>> inexactOf_;
};

/// Runs the blocks starting at record indices `starts` (numbered in messages from
/// `firstNumber`, counting from 0) and measures each into `measured`, in order. Each
/// block, and the `delay` samples before it where the record has them, lie in `window`;
/// `firstSample` is the file's number of record index 0. Blocks run on options.jobs
/// threads; `progress` labels a node's exchanges. The signals' storage of blocks already
/// in `measured` is reused. Returns an exit status; on failure the error is reported and
/// `measured` is not to be used.
int runBlocks(const Options& options, const std::string& name, const Window& window,
              std::size_t firstSample, std::span<const std::size_t> starts, std::size_t firstNumber,
              int delay, Inexact& inexact, const std::function<std::string(std::size_t)>& progress,
              std::vector<evaluation::Block>& measured);

}  // namespace evaluate
