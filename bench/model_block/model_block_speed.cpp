// Prints the model's time per full block in memory: model::Node answering a stream of
// requests of the sample ECG block, each with a little noise of its own, a megabyte a
// call into a reply buffer it reuses (no process start, no file reading or writing: the figure
// bench/ model_speed's "per block past start-up" holds besides those). Best of several runs and the
// median, as figures only. Usage: model_block_speed [REQUESTS_FILE | --wire] [RUNS]: a file
// of full requests, or 2000 of the sample block (--wire: their fields as wire::buildRequest
// writes them, the most precise nine characters, whose shapes vary from field to field).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "model.h"
#include "wire.h"

namespace {

// The sample ECG block with noise of its own in each of `blocks` requests, each field
// the value with six decimals, right-aligned: the stream bench/model_speed times.
std::vector<uint8_t> ecgRequests(int blocks, bool wireFields) {
  std::ifstream file(std::string(SIGCOMP_DATA) + "/ecg-208-1.txt");
  std::vector<double> ecg;
  for (double v = 0; file >> v;) ecg.push_back(v);
  if (ecg.size() != static_cast<std::size_t>(wire::maxSamples)) {
    std::fprintf(stderr, "model_block_speed: the sample block has %zu values, not %d\n", ecg.size(),
                 wire::maxSamples);
    std::exit(1);
  }
  std::mt19937 rng(208);
  std::normal_distribution<double> noise(0.0, 0.02);
  std::vector<uint8_t> stream;
  const std::string count = wire::countField(wire::maxSamples);
  for (int b = 0; b < blocks; ++b) {
    if (wireFields) {
      std::vector<double> samples(ecg.size());
      for (std::size_t i = 0; i < ecg.size(); ++i) samples[i] = ecg[i] + noise(rng);
      const std::vector<uint8_t> request = wire::buildRequest(samples);
      stream.insert(stream.end(), request.begin(), request.end());
      continue;
    }
    stream.insert(stream.end(), count.begin(), count.end());
    for (const double v : ecg) {
      char field[32];
      const int n = std::snprintf(field, sizeof field, "%*.6f",
                                  static_cast<int>(wire::sampleFieldLength), v + noise(rng));
      if (n != static_cast<int>(wire::sampleFieldLength)) {
        std::fprintf(stderr, "model_block_speed: a field of %d bytes\n", n);
        std::exit(1);
      }
      stream.insert(stream.end(), field, field + n);
    }
  }
  return stream;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 2 ? std::atoi(argv[2]) : 15;
  if (runs <= 0) {
    std::fprintf(stderr, "model_block_speed: runs must be a positive count\n");
    return 2;
  }
  std::vector<uint8_t> stream;
  const bool wireFields = argc > 1 && std::string(argv[1]) == "--wire";
  if (argc > 1 && !wireFields) {
    std::ifstream file(argv[1], std::ios::binary);
    stream.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  } else {
    stream = ecgRequests(2000, wireFields);
  }
  const std::size_t fullRequest = wire::requestLength(wire::maxSamples);
  if (stream.empty() || stream.size() % fullRequest != 0) {
    std::fprintf(stderr, "model_block_speed: %zu bytes are not whole requests of %d samples\n",
                 stream.size(), wire::maxSamples);
    return 1;
  }
  const auto blocks = static_cast<int>(stream.size() / fullRequest);

  // A megabyte of requests a call into one reused reply buffer, as sigcomp-host model
  // answers its input.
  constexpr std::size_t chunk = std::size_t{1} << 20;
  std::vector<double> perBlock;
  model::ReplyBytes replies;
  std::size_t replied = 0;
  for (int r = 0; r < runs; ++r) {
    model::Node node;
    replied = 0;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      replies.clear();
      node.feed(std::span(stream).subspan(at, std::min(chunk, stream.size() - at)), replies);
      replied += replies.size();
    }
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    perBlock.push_back(took.count() / blocks);
  }
  if (replied < static_cast<std::size_t>(blocks) * wire::replyLength(0)) {
    std::fprintf(stderr, "model_block_speed: %zu bytes of replies to %d blocks\n", replied, blocks);
    return 1;
  }
  std::sort(perBlock.begin(), perBlock.end());
  std::printf(
      "model, full blocks in memory: %.2f us per block (best of %d runs of %d blocks; median "
      "%.2f us); %zu bytes of replies a run\n",
      perBlock.front(), runs, blocks, perBlock[perBlock.size() / 2], replied);
  return 0;
}
