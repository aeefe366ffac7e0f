#include "beats_json.h"

#include <cmath>

namespace beats {

namespace {

// JSON has no NaN: an undefined figure is null.
nlohmann::json number(double value) {
  return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json toJson(const Scores& scores) {
  return {{"tp", scores.truePositives},
          {"fn", scores.falseNegatives},
          {"fp", scores.falsePositives},
          {"se_percent", number(scores.sensitivity())},
          {"plus_p_percent", number(scores.positivePredictivity())}};
}

nlohmann::json toJson(const RrError& error) {
  return {{"intervals", error.intervals},
          {"mean_ms", number(error.meanMs)},
          {"largest_ms", number(error.largestMs)}};
}

nlohmann::json toJson(const Assessment& assessment, double rateHz) {
  const Comparison& c = assessment.comparison;
  return {{"reference_source", assessment.annotated ? "annotations" : "beats found on the input"},
          {"scored_from_sample", c.scoredFrom},
          {"scored_from_s", static_cast<double>(c.scoredFrom) / rateHz},
          {"input", toJson(c.input)},
          {"rebuild", toJson(c.rebuild)},
          {"lost", c.lost},
          {"added", c.added},
          {"input_rr_error", toJson(c.inputRr)},
          {"rebuild_rr_error", toJson(c.rebuildRr)},
          {"unrecovered",
           {{"reference", c.referenceUnrecovered},
            {"input", c.inputUnrecovered},
            {"rebuild", c.rebuildUnrecovered}}},
          {"reference_beats", assessment.reference},
          {"input_beats", assessment.onInput},
          {"rebuild_beats", c.rebuildAligned},
          {"rebuild_beats_own_samples", assessment.onRebuild}};
}

}  // namespace beats
