// sigcomp-host taps: the firmware's filter tables as JSON, for scripts that compute the
// same chain elsewhere (bench/model_speed): each float is exactly the double printed.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "exit_status.h"
#include "filter.h"
#include "qmf.h"

namespace cli {
namespace {

int printTaps() {
  auto list = [](const float32_t* taps, int count) {
    nlohmann::json j = nlohmann::json::array();
    for (int k = 0; k < count; ++k) j.push_back(static_cast<double>(taps[k]));
    return j;
  };
  const nlohmann::json taps = {{"stage1", list(filter_coefficients, filter_numTaps)},
                               {"stage2", list(filter2_coefficients, filter_numTaps)},
                               {"wavelet_low", list(qmflo_coefficients, qmf_numTaps)},
                               {"wavelet_high", list(qmfhi_coefficients, qmf_numTaps)}};
  fmt::print("{}\n", taps.dump());
  return exit_status::done;
}

}  // namespace

Command addTaps(CLI::App& tool) {
  CLI::App* command = tool.add_subcommand("taps", "print the firmware's filter tables as JSON");
  command->group("");  // for scripts, not listed in --help
  return {command, printTaps};
}

}  // namespace cli
