// The node's two FIR stages as a researcher reads them: magnitude against frequency,
// the delay and the low-frequency gain, computed from the firmware's own taps.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace filter_response {

struct Stage {
  std::string name;
  int taps = 0;
  int delay = 0;      ///< samples: linear phase, half the length
  double dcGain = 0;  ///< the sum of the taps
};

struct Point {
  double hz = 0;
  double stage1 = 0;  ///< |H| of each stage and of both in cascade, linear
  double stage2 = 0;
  double both = 0;
};

struct Response {
  double rateHz = 0;
  std::vector<Stage> stages;
  std::vector<Point> points;  ///< 0 to rateHz / 2, evenly
  int delay = 0;              ///< of both stages
  double dcGain = 0;
  Point deepest;  ///< where the cascade is least
};

/// The response at `points` frequencies (at least 2) from 0 to half of `rateHz`.
Response compute(double rateHz, int points = 1001);

/// A summary and a table (finer at low frequencies and round the band-stop), for people.
std::string text(const Response& response);
nlohmann::json toJson(const Response& response);

}  // namespace filter_response
