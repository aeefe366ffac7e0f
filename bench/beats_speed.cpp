// The QRS detector's speed on a record, and the streamed assessment's peak heap over a
// synthetic day. Figures only: it fails only when it cannot measure.
//
// Usage: beats_speed [RECORD.hea [CHANNEL]]   (default: record 100, MLII)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "assessment.h"
#include "qrs_detector.h"
#include "record_file.h"

namespace {

// Every heap block counts, so the peak says what the assessment holds at once.
std::size_t liveBytes = 0;
std::size_t peakBytes = 0;

void* allocate(std::size_t size) {
  // A size header before each block, so a delete knows what it frees.
  auto* block = static_cast<std::size_t*>(std::malloc(size + sizeof(std::max_align_t)));
  if (block == nullptr) throw std::bad_alloc();
  *block = size;
  liveBytes += size;
  peakBytes = std::max(peakBytes, liveBytes);
  return reinterpret_cast<char*>(block) + sizeof(std::max_align_t);
}

void release(void* p) {
  if (p == nullptr) return;
  auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(p) - sizeof(std::max_align_t));
  liveBytes -= *block;
  std::free(block);
}

double secondsOf(const std::vector<double>& signal, double rateHz, int runs) {
  double best = 1e300;
  std::size_t beats = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    beats = beats::detectQrs(signal, rateHz).size();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  std::printf(
      "detectQrs: %zu samples at %g Hz, %zu beats: %.1f ms (best of %d), %.1f M samples/s, "
      "%.2f ns a sample\n",
      signal.size(), rateHz, beats, 1e3 * best, runs,
      static_cast<double>(signal.size()) / best / 1e6,
      1e9 * best / static_cast<double>(signal.size()));
  return best;
}

// The stream fed as evaluate feeds the rebuild's detector at hop 1024: each block's
// samples in two pushes, its first 100 (the filters' warm-up, set apart) and the rest.
void inRebuildsChunks(const std::vector<double>& signal, double rateHz, int runs) {
  constexpr std::size_t hop = 1024;
  constexpr std::size_t warmUp = 100;
  double best = 1e300;
  std::size_t beats = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    beats::QrsStream stream(rateHz);
    const std::span<const double> all(signal);
    for (std::size_t at = 0; at < all.size(); at += hop) {
      const std::size_t n = std::min(hop, all.size() - at);
      const std::size_t first = std::min(warmUp, n);
      stream.push(all.subspan(at, first));
      stream.push(all.subspan(at + first, n - first));
    }
    stream.finish();
    beats = stream.found().size();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  std::printf(
      "QrsStream in pushes of %zu and %zu samples: %zu beats: %.1f ms (best of %d), "
      "%.2f ns a sample\n",
      warmUp, hop - warmUp, beats, 1e3 * best, runs,
      1e9 * best / static_cast<double>(signal.size()));
}

// A day at 250 Hz: a narrow R wave every 0.8 s on a wandering baseline with some noise;
// the "rebuild" the same with a little error, and a second unrecovered every ten minutes.
void dayInBoundedMemory() {
  constexpr double rate = 250;
  constexpr std::int64_t samples = std::int64_t{24} * 3600 * 250;
  constexpr std::size_t chunk = 4096;
  const double pi = std::acos(-1.0);
  std::vector<double> input(chunk);
  std::vector<double> rebuild(chunk);
  std::vector<std::uint8_t> unrecovered(chunk);
  std::uint32_t noise = 12345;
  auto random = [&] {
    noise = noise * 1664525U + 1013904223U;
    return static_cast<double>(noise >> 8) / 16777216.0 - 0.5;
  };
  const std::size_t before = liveBytes;
  peakBytes = liveBytes;
  const auto start = std::chrono::steady_clock::now();
  beats::AssessmentStream stream(rate, 0, std::nullopt);
  for (std::int64_t first = 0; first < samples; first += chunk) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(chunk, samples - first));
    for (std::size_t k = 0; k < n; ++k) {
      const std::int64_t i = first + static_cast<std::int64_t>(k);
      const double t = static_cast<double>(i) / rate;
      const double phase = std::fmod(t, 0.8) - 0.4;
      const double x = std::exp(-phase * phase / (2 * 0.012 * 0.012)) +
                       0.3 * std::sin(2 * pi * 0.2 * t) + 0.02 * random();
      input[k] = x;
      rebuild[k] = x + 0.01 * random();
      unrecovered[k] = i % std::int64_t{600} * 250 < 250 ? 1 : 0;
    }
    stream.push(std::span(input).first(n), std::span(rebuild).first(n),
                std::span(unrecovered).first(n));
  }
  const std::size_t pushing = peakBytes - before;
  const beats::Assessment a = stream.finish();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  const std::size_t beatBytes =
      (a.reference.size() + a.onInput.size() + a.onRebuild.size()) * sizeof(std::int64_t);
  std::printf(
      "AssessmentStream over 24 h at 250 Hz (%lld samples, chunks of %zu): %.1f s; peak heap "
      "%.2f MB while pushing, %.2f MB in finish(), the beat lists %.2f MB of it (%zu beats on "
      "the input, %zu on the rebuild, Se %.2f %%); the signals would take %.1f MB\n",
      static_cast<long long>(samples), chunk, took.count(), static_cast<double>(pushing) / 1e6,
      static_cast<double>(peakBytes - before) / 1e6, static_cast<double>(beatBytes) / 1e6,
      a.onInput.size(), a.onRebuild.size(), a.comparison.rebuild.sensitivity(),
      static_cast<double>(samples) * 2 * sizeof(double) / 1e6);
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t /*size*/) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t /*size*/) noexcept {
  release(p);
}

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : std::string(SIGCOMP_MITDB_100) + "/100.hea";
  record_file::Options options;
  options.channel = argc > 2 ? argv[2] : (argc > 1 ? "" : "MLII");
  const record_file::Result read = record_file::read(path, options);
  if (!read.ok) {
    std::fprintf(stderr, "beats_speed: %s\n", read.error.c_str());
    return 1;
  }
  if (!(read.record.frequencyHz > 0)) {
    std::fprintf(stderr, "beats_speed: %s has no sampling rate\n", path.c_str());
    return 1;
  }
  secondsOf(read.record.samples, read.record.frequencyHz, 9);
  inRebuildsChunks(read.record.samples, read.record.frequencyHz, 9);
  dayInBoundedMemory();
  return 0;
}
