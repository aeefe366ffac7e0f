// A run of consecutive sample indices of a block.
#pragma once

namespace sample_range {

struct Range {
  int first;
  int count;
};

}  // namespace sample_range
