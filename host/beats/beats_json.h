// The beat figures as JSON, beat lists included, so a reader can recompute every score.
#pragma once

#include <nlohmann/json.hpp>

#include "assessment.h"
#include "matching.h"

namespace beats {

nlohmann::json toJson(const Scores& scores);
nlohmann::json toJson(const RrError& error);
/// Figures, the scored span, the beat lists (input sample numbers; the rebuild's also in
/// its own numbers) and the unrecovered counts.
nlohmann::json toJson(const Assessment& assessment, double rateHz);

}  // namespace beats
