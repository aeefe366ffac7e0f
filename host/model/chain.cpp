#include "chain.h"

#include <algorithm>
#include <stdexcept>

#include "run_lengths.h"
#include "stages.h"

namespace chain {

namespace {

Workspace& threadWorkspace() {
  // On the heap: a workspace is larger than a thread's stack may like.
  thread_local std::vector<Workspace> own(1);
  return own.front();
}

// `whole`: also the input and coefficients, which a reply's figures do not read.
void runInto(Workspace& workspace, std::span<const float> samples, Block& block, bool whole) {
  if (samples.size() > static_cast<std::size_t>(workArrayLength)) {
    throw std::invalid_argument("a block holds at most 1024 samples");
  }
  Workspace& w = workspace;
  std::copy(samples.begin(), samples.end(), w.samples);

  if (whole) block.input.assign(std::begin(w.samples), std::end(w.samples));
  stage::filter(w);
  block.filtered.assign(std::begin(w.filtered), std::end(w.filtered));
  const int values = compress(w);
  if (whole) block.coefficients.assign(std::begin(w.coefficients), std::end(w.coefficients));
  std::copy(std::begin(w.thresholds), std::end(w.thresholds), block.thresholds.begin());
  const RunListView runs = w.runs();
  block.runList.resize(static_cast<std::size_t>(std::max(values, 0)));
  for (int i = 0; i < values; ++i) block.runList[static_cast<std::size_t>(i)] = runs.at(i);
}

}  // namespace

int compress(Workspace& w) {
  // The decomposition's space as stage::compress lays it out.
  stage::decompose(
      w.filtered,
      {w.approximations, std::span(w.firstStage).first<workArrayLength / 2>(), w.filterSlot},
      w.coefficients, w.thresholds);
  return model::runLengths(w.coefficients, w.runs());
}

Block run(Workspace& workspace, std::span<const float> samples) {
  Block block;
  runInto(workspace, samples, block, true);
  return block;
}

Block run(std::span<const float> samples) {
  return run(threadWorkspace(), samples);
}

void run(std::span<const float> samples, Block& block) {
  runInto(threadWorkspace(), samples, block, true);
}

void runForFigures(std::span<const float> samples, Block& block) {
  block.input.clear();
  block.coefficients.clear();
  runInto(threadWorkspace(), samples, block, false);
}

}  // namespace chain
