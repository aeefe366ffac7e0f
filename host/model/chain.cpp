#include "chain.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "stages.h"

namespace chain {

Block run(Workspace& workspace, std::span<const float> samples) {
  if (samples.size() > static_cast<std::size_t>(workArrayLength)) {
    throw std::invalid_argument("a block holds at most 1024 samples");
  }
  Workspace& w = workspace;
  std::copy(samples.begin(), samples.end(), w.samples);

  Block block;
  block.input.assign(std::begin(w.samples), std::end(w.samples));
  stage::filter(w);
  block.filtered.assign(std::begin(w.filtered), std::end(w.filtered));
  const int values = stage::compress(w);
  block.coefficients.assign(std::begin(w.coefficients), std::end(w.coefficients));
  std::copy(std::begin(w.thresholds), std::end(w.thresholds), block.thresholds.begin());
  const RunListView runs = w.runs();
  block.runList.reserve(static_cast<std::size_t>(std::max(values, 0)));
  for (int i = 0; i < values; ++i) block.runList.push_back(runs.at(i));
  return block;
}

Block run(std::span<const float> samples) {
  // On the heap: a workspace is larger than a thread's stack may like.
  thread_local const std::unique_ptr<Workspace> own = std::make_unique<Workspace>();
  return run(*own, samples);
}

}  // namespace chain
