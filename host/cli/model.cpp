// sigcomp-host model: requests on standard input answered as a fresh node would.
#include <fmt/format.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "commands.h"
#include "exit_status.h"
#include "model.h"

namespace cli {
namespace {

constexpr std::size_t modelChunk = std::size_t{1} << 20;
// A chunk of full requests' replies is about as long as the chunk: each buffer is taken
// at that size once, so it is not copied into a larger one as it grows (the copies
// faulted in fresh pages, over a thousand a run, and cost more than the writes).
constexpr std::size_t replyReserve = modelChunk + modelChunk / 4;

// Writes the replies on a thread of its own, one buffer while the node fills the other:
// the kernel's copy of a megabyte of replies into a file took a quarter as long as
// answering it, and now overlaps it. Buffers go back and forth, so nothing is allocated
// once both have grown.
class ReplyWriter {
 public:
  ReplyWriter() : thread_([this] { run(); }) {
    std::lock_guard lock(mutex_);
    writing_.reserve(replyReserve);
  }
  ~ReplyWriter() { finish(); }
  ReplyWriter(const ReplyWriter&) = delete;
  ReplyWriter& operator=(const ReplyWriter&) = delete;

  /// Hands `replies` over to be written and gives back the other buffer, empty, once it
  /// has been written. False once a write has failed.
  bool submit(model::ReplyBytes& replies) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !pending_; });
    if (failed_) return false;
    std::swap(replies, writing_);
    replies.clear();
    pending_ = true;
    changed_.notify_all();
    return true;
  }

  /// Waits for the last buffer to be written and flushed; false when a write failed.
  bool finish() {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !pending_; });
      done_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    return !failed_;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return pending_ || done_; });
      if (!pending_) break;
      lock.unlock();
      const bool written = writing_.empty() || write(writing_);
      lock.lock();
      failed_ = failed_ || !written;
      pending_ = false;
      changed_.notify_all();
    }
    failed_ = failed_ || std::fflush(stdout) != 0;
  }

  // Into a regular file, the buffer's blocks are reserved by one call first, the file's
  // size kept: the file system then maps a megabyte at once instead of page by page
  // while it copies, which took the kernel's time for a megabyte into an ext4 file down
  // by about a quarter. Only the range written next: a write that completes leaves
  // nothing reserved past the end (a failed one fails the run). A file system without it
  // just writes.
  bool write(const model::ReplyBytes& bytes) const {
    if (regularFile_) {
      const off_t at = ftello(stdout);
      if (at >= 0) {
        (void)fallocate(fileno(stdout), FALLOC_FL_KEEP_SIZE, at, static_cast<off_t>(bytes.size()));
      }
    }
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
  }

  static bool stdoutIsRegularFile() {
    struct stat st {};
    return fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode);
  }

  const bool regularFile_ = stdoutIsRegularFile();
  std::mutex mutex_;
  std::condition_variable changed_;
  model::ReplyBytes writing_;  // the writer's buffer while pending_
  bool pending_ = false;
  bool done_ = false;
  bool failed_ = false;
  std::thread thread_;  // last: started once the rest is set up
};

// Feeds `bytes` to `node` and hands the replies they complete to `writer`; false when
// they cannot be written.
bool answerChunk(model::Node& node, std::span<const uint8_t> bytes, model::ReplyBytes& replies,
                 ReplyWriter& writer) {
  node.feed(bytes, replies);
  return replies.empty() || writer.submit(replies);
}

// Standard input when it is a regular file, from its position to its end, mapped: the
// kernel's copy of megabytes of requests into a buffer cost as much as converting their
// fields. Empty when it is no file or cannot be mapped (then it is read).
struct MappedInput {
  void* base = MAP_FAILED;
  std::size_t length = 0;
  std::span<const uint8_t> bytes;

  MappedInput() {
    struct stat st {};
    if (fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return;
    const off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
    if (at < 0 || at >= st.st_size) return;
    length = static_cast<std::size_t>(st.st_size);
    base = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, STDIN_FILENO, 0);
    if (base == MAP_FAILED) return;
    madvise(base, length, MADV_SEQUENTIAL);
    bytes =
        std::span(static_cast<const uint8_t*>(base), length).subspan(static_cast<std::size_t>(at));
  }
  ~MappedInput() {
    if (base != MAP_FAILED) munmap(base, length);
  }
  MappedInput(const MappedInput&) = delete;
  MappedInput& operator=(const MappedInput&) = delete;
};

// A large block of the input at a time through one node, each block's replies written
// as they are answered: a stream of a thousand requests is megabytes.
int runModel() {
  model::Node node;
  model::ReplyBytes replies;
  replies.reserve(replyReserve);
  ReplyWriter writer;
  const MappedInput mapped;
  for (std::size_t at = 0; at < mapped.bytes.size(); at += modelChunk) {
    if (!answerChunk(node, mapped.bytes.subspan(at, std::min(modelChunk, mapped.bytes.size() - at)),
                     replies, writer)) {
      fmt::print(stderr, "error: cannot write the replies\n");
      return exit_status::error;
    }
  }
  std::vector<uint8_t> input(mapped.bytes.empty() ? modelChunk : 0);
  while (!input.empty()) {
    const std::size_t got = std::fread(input.data(), 1, input.size(), stdin);
    if (!answerChunk(node, std::span(input.data(), got), replies, writer)) {
      fmt::print(stderr, "error: cannot write the replies\n");
      return exit_status::error;
    }
    if (got < input.size()) break;
  }
  if (std::ferror(stdin) != 0) {
    fmt::print(stderr, "error: cannot read the requests\n");
    return exit_status::error;
  }
  if (!writer.finish()) {
    fmt::print(stderr, "error: cannot write the replies\n");
    return exit_status::error;
  }
  if (node.pendingBytes() != 0) {
    fmt::print(stderr, "error: {}\n", model::unfinishedRequest(node.pendingBytes()));
    return exit_status::error;
  }
  return exit_status::done;
}

}  // namespace

Command addModel(CLI::App& tool) {
  CLI::App* command =
      tool.add_subcommand("model",
                          "answer requests on standard input as a fresh node would, "
                          "replies on standard output (exit 1 if the input ends inside a request)");
  return {command, runModel};
}

}  // namespace cli
