// sigcomp-host beats: a record's QRS complexes, scored against its annotations.
#include <fmt/format.h>

#include <cstdio>
#include <memory>

#include "beats_command.h"
#include "commands.h"
#include "exit_status.h"
#include "options.h"

namespace cli {

Command addBeats(CLI::App& tool) {
  auto options = std::make_shared<beats::CommandOptions>();
  CLI::App* command = tool.add_subcommand(
      "beats", "find the QRS complexes of a record and score them against its annotations");
  command->add_option("RECORD", options->record, "the record (as evaluate reads it)")->required();
  command
      ->add_option("--annotations", options->annotations,
                   "score against the reference annotation file NAME.EXT beside the record "
                   "(e.g. atr): Se = TP/(TP+FN), +P = TP/(TP+FP), matches within 150 ms, "
                   "a learning period at the start left unscored (ANSI/AAMI EC57)")
      ->option_text("EXT");
  command->add_option("--channel", options->channel, "the channel, by number or name")
      ->option_text("C");
  command
      ->add_option("--learning", options->match.learningSeconds,
                   "seconds at the start left unscored (a record no longer is scored whole)")
      ->check(secondsCheck(true))
      ->default_val(options->match.learningSeconds)
      ->option_text("SECONDS (default 300)");
  command->add_flag("--list", options->list, "also list each beat's sample number");
  command->add_flag("--json", options->json,
                    "the report as JSON, the reference and found beats' sample numbers "
                    "included");
  return {command, [options] {
            const beats::CommandResult found = beats::runCommand(*options);
            if (!found.ok) fmt::print(stderr, "error: {}\n", found.error);
            fmt::print("{}", found.text);
            return found.ok ? exit_status::done : exit_status::error;
          }};
}

}  // namespace cli
