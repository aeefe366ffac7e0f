#include "assessment.h"

#include <cmath>

#include "qrs_detector.h"

namespace beats {

Assessment assessRebuild(const AssessmentInput& in) {
  Assessment out;
  const auto length = static_cast<std::int64_t>(in.input.size());
  out.unrecovered.assign(in.input.size(), false);
  for (std::int64_t i = 0; i < length; ++i) {
    const std::int64_t rebuilt = i + in.delay;
    const auto at = static_cast<std::size_t>(i);
    if (!std::isfinite(in.input[at]) || rebuilt < 0 ||
        rebuilt >= static_cast<std::int64_t>(in.rebuild.size())) {
      out.unrecovered[at] = true;
      continue;
    }
    const auto from = static_cast<std::size_t>(rebuilt);
    out.unrecovered[at] =
        (from < in.unrecovered.size() && in.unrecovered[from]) || !std::isfinite(in.rebuild[from]);
  }
  out.onInput = detectQrs(in.input, in.rateHz);
  out.onRebuild = detectQrs(in.rebuild, in.rateHz);
  out.annotated = in.reference.has_value();
  if (in.reference)
    out.reference.assign(in.reference->begin(), in.reference->end());
  else
    out.reference = out.onInput;

  ComparisonInput compared;
  compared.rateHz = in.rateHz;
  compared.length = length;
  compared.reference = out.reference;
  compared.onInput = out.onInput;
  compared.onRebuild = out.onRebuild;
  compared.rebuildDelay = in.delay;
  compared.unrecovered = out.unrecovered;
  compared.options = in.options;
  out.comparison = compareBeats(compared);
  return out;
}

}  // namespace beats
