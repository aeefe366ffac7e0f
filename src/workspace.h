// The node's work memory: the buffers the signal passes through from intake to reply,
// and the filter slot. The node has one static workspace, where the published arrays
// live (work_arrays.h); the host's model gives each of its nodes a workspace of its own.
//
// Three buffers change what they hold during one cycle; each stage's parameters say which
// role it uses (stages.h), and docs/architecture.md has the one table of every buffer,
// its published name and what it holds at each step.
#pragma once

#include <span>

#include "dsp.h"
#include "filter_slot.h"

constexpr int workArrayLength = 1024;
constexpr int wtLevels = 4;
/// Room for every run of a 1024-element input: the first 1024 values of the run list
/// go to the filtered buffer, the rest continue in the approximations buffer, which is
/// free once the decomposition has finished.
constexpr int runListCapacity = 2 * workArrayLength;

using WorkBuffer = float32_t[workArrayLength];
using BlockSpan = std::span<float32_t, workArrayLength>;
using ConstBlockSpan = std::span<const float32_t, workArrayLength>;

/// The run list as its reader sees it: two buffers, one after the other.
struct RunListView {
  ConstBlockSpan first;
  ConstBlockSpan overflow;

  [[nodiscard]] float32_t at(int i) const {
    return i < workArrayLength ? first[i] : overflow[i - workArrayLength];
  }
};

/// The run list's storage as the coder writes it.
struct RunList {
  BlockSpan first;
  BlockSpan overflow;

  operator RunListView() const { return {first, overflow}; }
  void put(int i, float32_t value) const {
    if (i < workArrayLength) {
      first[i] = value;
    } else {
      overflow[i - workArrayLength] = value;
    }
  }
};

// Member order is the static RAM layout of the node's image: keep it.
struct Workspace {
  float32_t thresholds[wtLevels];  ///< each level's threshold of the last decomposition
  WorkBuffer coefficients;         ///< thresholded details, then the level-4 approximation
  WorkBuffer approximations;       ///< level approximations; then the run list's overflow
  WorkBuffer filtered;             ///< stage-2 FIR output; approximations; the run list
  WorkBuffer firstStage;           ///< stage-1 FIR output; then a level's raw details
  WorkBuffer samples;              ///< the received samples
  FilterSlot filterSlot;

  /// The run list as the coder leaves it and the record writer reads it.
  [[nodiscard]] RunList runs() { return {filtered, approximations}; }
};

/// The node's own workspace: static, zero at start-up.
extern Workspace nodeWorkspace;
