#include "chain.h"

#include <algorithm>
#include <stdexcept>

#include "node.h"
#include "rle.h"
#include "work_arrays.h"

namespace chain {

Block run(std::span<const float> samples) {
  if (samples.size() > static_cast<std::size_t>(workArrayLength)) {
    throw std::invalid_argument("a block holds at most 1024 samples");
  }
  std::copy(samples.begin(), samples.end(), InputData);

  Block block;
  block.input.assign(InputData, InputData + workArrayLength);
  filterBlock();
  block.filtered.assign(Prenos, Prenos + workArrayLength);
  const int values = compressBlock();
  block.coefficients.assign(VystupWT, VystupWT + workArrayLength);
  std::copy(wtThresholds, wtThresholds + wtLevels, block.thresholds.begin());
  block.runList.reserve(static_cast<std::size_t>(std::max(values, 0)));
  for (int i = 0; i < values; ++i) block.runList.push_back(runListAt(i));
  return block;
}

}  // namespace chain
