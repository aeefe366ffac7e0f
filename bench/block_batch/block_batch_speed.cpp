// Prints the time per block of evaluate's per-block path through the model on one
// thread: each block's stored samples, the chain, the reply, the rebuild and the figures
// (evaluate::runBlocks, a batch at a time as evaluate runs it), best of several runs over
// the whole record. Figures only. Usage: block_batch_speed [RECORD] [RUNS]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "block_batch.h"
#include "diagnostics.h"
#include "evaluate.h"
#include "exit_status.h"
#include "record_file.h"

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : std::string(SIGCOMP_DATA) + "/mitdb-100/100.hea";
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  if (runs <= 0) {
    fmt::print(stderr, "block_batch_speed: runs must be a positive count\n");
    return 2;
  }
  const record_file::Result read = record_file::read(path, {});
  if (!read.ok) {
    fmt::print(stderr, "block_batch_speed: {}\n", read.error);
    return 1;
  }
  const std::vector<double>& samples = read.record.samples;
  if (std::any_of(samples.begin(), samples.end(), [](double v) { return std::isnan(v); })) {
    fmt::print(stderr, "block_batch_speed: {} has gaps; take a record without\n", path);
    return 1;
  }
  evaluate::Options options;
  options.jobs = 1;
  diag::Collector messages;
  options.reporter = &messages;
  const std::vector<std::size_t> starts = evaluate::blockStarts(samples.size(), options.hop);
  const evaluate::Window window{samples, 0};

  double best = INFINITY;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t first = 0; first < starts.size(); first += evaluate::nodeBatch) {
      const std::size_t end = std::min(starts.size(), first + evaluate::nodeBatch);
      evaluate::Inexact inexact;
      std::vector<evaluation::Block> measured;
      const int status = evaluate::runBlocks(
          options, path, window, 0, std::span(starts).subspan(first, end - first), first, 100,
          inexact, [](std::size_t) { return std::string(); }, measured);
      if (status != exit_status::done) {
        fmt::print(stderr, "block_batch_speed: the blocks failed (status {})\n", status);
        return 1;
      }
    }
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  fmt::print("{}: {} blocks of {} samples every {}\n", path, starts.size(), evaluate::blockLength,
             options.hop);
  fmt::print(
      "per-block path through the model: {:.1f} us per block (best of {}, one thread; "
      "target 25 us)\n",
      best / static_cast<double>(starts.size()) * 1e6, runs);
  return 0;
}
