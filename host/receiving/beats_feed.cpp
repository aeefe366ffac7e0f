#include "beats_feed.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace evaluate {

// The rebuild's half of the assessment on a thread of its own. A few chunks wait at most,
// so the copies stay bounded however far the input runs ahead.
class BeatsFeed::Rebuild {
 public:
  explicit Rebuild(beats::AssessmentStream& stream) : stream_(stream), thread_([this] { run(); }) {}
  ~Rebuild() { close(); }
  Rebuild(const Rebuild&) = delete;
  Rebuild& operator=(const Rebuild&) = delete;

  void push(std::span<const double> rebuild, std::span<const std::uint8_t> unrecovered) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_.size() < maxWaiting; });
    Chunk chunk;
    if (!spare_.empty()) {
      chunk = std::move(spare_.back());
      spare_.pop_back();
    }
    chunk.rebuild.assign(rebuild.begin(), rebuild.end());
    chunk.unrecovered.assign(unrecovered.begin(), unrecovered.end());
    waiting_.push_back(std::move(chunk));
    changed_.notify_all();
  }

  // Everything pushed taken; what the thread hit, thrown here.
  void finish() {
    close();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  static constexpr std::size_t maxWaiting = 4;
  struct Chunk {
    std::vector<double> rebuild;
    std::vector<std::uint8_t> unrecovered;
  };

  void close() {
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void run() {
    for (;;) {
      Chunk chunk;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || !waiting_.empty(); });
        if (waiting_.empty()) return;
        chunk = std::move(waiting_.front());
        waiting_.pop_front();
      }
      changed_.notify_all();
      // After a failure the rest is let go, so that push never waits for ever.
      if (!failure_) {
        try {
          stream_.pushRebuild(chunk.rebuild, chunk.unrecovered);
        } catch (...) {
          failure_ = std::current_exception();
        }
      }
      const std::lock_guard lock(mutex_);
      spare_.push_back(std::move(chunk));
    }
  }

  beats::AssessmentStream& stream_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Chunk> waiting_;
  std::vector<Chunk> spare_;
  bool closed_ = false;
  std::exception_ptr failure_;  // the thread's own until it is joined
  std::thread thread_;          // last: it starts once the rest is in place
};

BeatsFeed::BeatsFeed(double rateHz, int delay, std::optional<std::vector<std::int64_t>> reference,
                     bool concurrent) {
  if (!(rateHz > 0)) return;
  stream_.emplace(rateHz, delay, std::move(reference));
  if (concurrent) rebuild_ = std::make_unique<Rebuild>(*stream_);
}

BeatsFeed::~BeatsFeed() = default;

void BeatsFeed::push(std::span<const double> input, std::span<const double> rebuild,
                     std::span<const std::uint8_t> unrecovered) {
  if (rebuild.size() != input.size() || unrecovered.size() != input.size())
    throw std::invalid_argument("BeatsFeed: input, rebuild and marks differ in length");
  if (!stream_) return;
  if (rebuild_) {
    rebuild_->push(rebuild, unrecovered);
    stream_->pushInput(input);
  } else {
    stream_->push(input, rebuild, unrecovered);
  }
}

std::optional<beats::Assessment> BeatsFeed::finish() {
  if (!stream_) return std::nullopt;
  if (rebuild_) {
    rebuild_->finish();
    rebuild_.reset();
  }
  return stream_->finish();
}

}  // namespace evaluate
