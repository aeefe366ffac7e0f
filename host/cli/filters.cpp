// sigcomp-host filters: the node's two FIR stages' response at a sampling rate.
#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>

#include "commands.h"
#include "exit_status.h"
#include "filter_response.h"
#include "plot.h"

namespace cli {
namespace {

int runFilters(double rateHz, const std::string& plot, bool json) {
  const filter_response::Response response = filter_response::compute(rateHz);
  if (json)
    fmt::print("{}\n", filter_response::toJson(response).dump(2));
  else
    fmt::print("{}", filter_response::text(response));
  if (!plot.empty()) {
    if (const std::string error = plot::writeResponse(plot, response); !error.empty()) {
      fmt::print(stderr, "error: {}\n", error);
      return exit_status::error;
    }
    fmt::print(stderr, "plot: {}\n", plot);
  }
  return exit_status::done;
}

}  // namespace

Command addFilters(CLI::App& tool) {
  struct State {
    double rate = 0;
    std::string plot;
    bool json = false;
  };
  auto state = std::make_shared<State>();
  CLI::App* command = tool.add_subcommand(
      "filters",
      "the node's two FIR stages from the firmware's taps: gain against frequency, the delay and "
      "the gain at 0 Hz, at a sampling rate");
  command->add_option("--rate", state->rate, "the sampling rate in Hz")
      ->required()
      ->check(CLI::PositiveNumber)
      ->option_text("HZ");
  command->add_option("--plot", state->plot, "draw the response into FILE (.png or .svg)")
      ->option_text("FILE");
  command->add_flag("--json", state->json, "the response as JSON on standard output");
  return {command, [state] { return runFilters(state->rate, state->plot, state->json); }};
}

}  // namespace cli
