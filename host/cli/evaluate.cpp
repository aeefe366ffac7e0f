// sigcomp-host evaluate: whole records through the model or a node, rebuilt and measured.
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "evaluate.h"
#include "evaluation_report.h"
#include "exit_status.h"
#include "html_report.h"
#include "options.h"
#include "plot.h"

namespace cli {
namespace {

int runEvaluate(evaluate::Options options, const OutputOptions& output, const std::string& plot,
                const std::string& reportDir, bool blockRows, bool signals,
                const std::string& rebuiltDir) {
  std::string error;
  const std::vector<evaluate::Job> jobs = evaluate::jobs(options, error);
  if (!error.empty()) {
    fmt::print(stderr, "error: {}\n", error);
    return exit_status::error;
  }
  const bool one = jobs.size() == 1;
  if (!one && (!plot.empty() || !reportDir.empty())) {
    fmt::print(stderr, "error: --plot and --report take one record and channel ({} given)\n",
               jobs.size());
    return exit_status::error;
  }
  // A picture that cannot be written is refused before any block goes to a node.
  std::string unwritable = plot.empty() ? "" : plot::checkPath(plot);
  if (unwritable.empty() && !reportDir.empty()) unwritable = html_report::checkDir(reportDir);
  if (!unwritable.empty()) {
    fmt::print(stderr, "error: {}\n", unwritable);
    return exit_status::error;
  }
  options.progress = ::isatty(STDERR_FILENO) != 0;
  // Signals are kept only where an output shows them: otherwise memory stays a few
  // windows of blocks a worker, whatever the record's length.
  if (signals || (one && output.json))
    options.keep = evaluate::Keep::everything;
  else if (one && (!plot.empty() || !reportDir.empty()))
    options.keep = evaluate::Keep::plotted;
  else
    options.keep = evaluate::Keep::figures;
  // The rebuilt files are written as the samples are finished, never held whole.
  options.rebuiltDir = rebuiltDir;
  FILE* text = output.json ? stderr : stdout;
  evaluate::Summary summary;
  nlohmann::json records = nlohmann::json::array();
  // Many records' JSON is written on the workers; the reporting thread only joins it.
  std::vector<std::string> recordTexts(one ? 0 : jobs.size());
  std::function<void(std::size_t, const evaluation::Record&)> written;
  if (!one && output.json) {
    written = [&](std::size_t job, const evaluation::Record& record) {
      recordTexts[job] = evaluate::nestedRecordText(
          evaluate::toJson(record, options.keep == evaluate::Keep::everything, blockRows));
    };
  }
  const int status = evaluate::runAll(
      options, jobs,
      [&](evaluation::Record& record) {
        if (one) {
          fmt::print(
              text, "{}",
              evaluate::table(record, blockRows || record.blocks.size() <= evaluate::listedBlocks));
          if (output.json)
            records.push_back(evaluate::toJson(record, options.keep == evaluate::Keep::everything));
          std::string failed;
          if (!output.csv.empty() && !evaluate::writeCsv(output.csv, record, failed)) {
            fmt::print(stderr, "error: {}\n", failed);
            return exit_status::error;
          }
          if (!plot.empty()) failed = plot::write(plot, record);
          if (failed.empty() && !reportDir.empty()) failed = html_report::write(reportDir, record);
          if (!failed.empty()) {
            fmt::print(stderr, "error: {}\n", failed);
            return exit_status::error;
          }
          return exit_status::done;
        }
        summary.add(record);
        if (blockRows) summary.addBlocks(record);
        return exit_status::done;
      },
      written);
  if (status != exit_status::done) return status;
  if (one) {
    if (output.json) fmt::print("{}\n", records[0].dump(2));
  } else {
    if (const std::string mixed = summary.unitsWarning(); !mixed.empty())
      fmt::print(stderr, "warning: {}\n", mixed);
    fmt::print(text, "{}", summary.table());
    if (output.json) evaluate::writeSummaryJson(stdout, summary.toJson(), recordTexts);
    if (!output.csv.empty() && !summary.writeCsv(output.csv, error)) {
      fmt::print(stderr, "error: {}\n", error);
      return exit_status::error;
    }
  }
  if (!plot.empty()) fmt::print(stderr, "plot: {}\n", plot);
  if (!reportDir.empty()) fmt::print(stderr, "report: {}\n", reportDir);
  return exit_status::done;
}

struct State {
  std::vector<std::string> records;
  evaluate::Options options;
  bool blocks = false;
  bool signals = false;
  int bits = 0;
  std::string port;
  std::string channel;
  std::string plot;
  std::string reportDir;
  std::string rebuiltDir;
  double textRate = 0;
  CLI::Option* bitsOption = nullptr;
  CLI::Option* textRateOption = nullptr;
  SignalOptions text;
  ExchangeOptions exchange;
  OutputOptions output;
};

int runCommand(const State& state) {
  evaluate::Options options = state.options;
  options.paths = state.records;
  if (state.channel == "all")
    options.allChannels = true;
  else
    options.read.channel = state.channel;
  if (state.bitsOption->count() > 0) options.bits = state.bits;
  options.read.text = state.text.resolved();
  if (state.textRateOption->count() > 0) options.read.rateHz = state.textRate;
  if (!state.port.empty()) {
    send::Options node;
    node.port = state.port;
    state.exchange.applyTo(node);
    options.node = node;
  } else if (state.exchange.given()) {
    fmt::print(stderr, "error: --timeout, --first-hold and --log need --port\n");
    return exit_status::error;
  }
  return runEvaluate(options, state.output, state.plot, state.reportDir, state.blocks,
                     state.signals, state.rebuiltDir);
}

}  // namespace

Command addEvaluate(CLI::App& tool) {
  auto state = std::make_shared<State>();
  evaluate::Options& options = state->options;
  CLI::App* command = tool.add_subcommand(
      "evaluate",
      "cut a record into blocks, send each through the model (or a node with --port), rebuild "
      "the signal from the replies and report how far it is from what was sent");
  command
      ->add_option("RECORD", state->records,
                   "records: one number per line or a CSV column ('-' for standard input), WFDB "
                   "(NAME.hea), EDF/EDF+, or a directory with a RECORDS file or .hea files; "
                   "each needs a gap-free run of at least one block of 1024 samples")
      ->required();
  command
      ->add_option("--port", state->port,
                   "a real node (as send: serial device, tcp:HOST:PORT, socket://HOST:PORT), its "
                   "replies verified against the model; without it the model answers")
      ->option_text("PORT");
  command
      ->add_option(
          "--hop", options.hop,
          fmt::format("samples from one block's start to the next; the default {0} is the "
                      "longest at which every sample but a run's last {1} is recovered (each "
                      "block determines only its first {0}); 1024 is the cheapest cover",
                      evaluate::coveringHop(), evaluate::blockLength - evaluate::coveringHop()))
      ->check(CLI::Range(1, evaluate::blockLength))
      ->option_text(fmt::format("N (1..1024, default {})", evaluate::coveringHop()));
  command
      ->add_option("--channel", state->channel,
                   "the channel of a record with several, by number (from 1) or name; 'all' "
                   "evaluates each")
      ->option_text("C|all");
  command
      ->add_option(
          "--from", options.from,
          "start at sample sN (N from 0) or at the time [[hh:]mm:]ss[.s] (so 90 is 90 s), as the "
          "WFDB tools take them")
      ->option_text("WHERE");
  command->add_option("--to", options.to, "end before sample sN or the time [[hh:]mm:]ss[.s]")
      ->option_text("WHERE");
  CLI::Option* annotations = command->add_option(
      "--annotations", options.annotations,
      "score the beats against the reference annotation file NAME.EXT beside each "
      "record (e.g. atr); without it against the beats found on the input (the "
      "beat figures are defined below)");
  annotations->option_text("EXT");
  command
      ->add_flag_callback(
          "--no-beats", [&options] { options.beats = false; },
          "leave the beat figures out (the QRS detector on the input and the rebuild): the "
          "coding's figures alone, sooner")
      ->excludes(annotations);
  command
      ->add_option("--jobs", options.jobs,
                   "threads the records and channels, and each record's blocks, run on (default "
                   "0: one a core; with --port one record at a time); the figures, messages and "
                   "their order are the same whatever the count")
      ->check(CLI::NonNegativeNumber)
      ->option_text("N");
  command
      ->add_option("--write-rebuilt", state->rebuiltDir,
                   "write each record and channel's stitched reconstruction (unrecovered samples "
                   "missing) and filtered signal into DIR as NAME_CHANNEL_rebuilt.hea/.dat (WFDB "
                   "format 16) and .edf (EDF+), in the run's sample numbers; both follow the input "
                   "by the filters' delay")
      ->option_text("DIR");
  state->bitsOption = command
                          ->add_option("--bits", state->bits,
                                       "bits a sample of a text record was stored with, for the "
                                       "CR in bits (WFDB and EDF records state theirs)")
                          ->check(CLI::Range(1, 64))
                          ->option_text("N");
  command->add_flag("--blocks", state->blocks,
                    fmt::format("a row per block too: in the table of a record of "
                                "more than {} blocks, and with several records or "
                                "channels in the CSV and JSON",
                                evaluate::listedBlocks));
  command->add_flag("--signals", state->signals,
                    "with several records or channels: the signals in the JSON too");
  state->text.add(command, SignalOptions::Set::textRecord);
  state->textRateOption =
      command->add_option("--rate", state->textRate, "a text or CSV record's sampling rate (Hz)")
          ->check(CLI::PositiveNumber)
          ->option_text("HZ");
  command->add_option("--plot", state->plot, "write a picture of the record to FILE (.png or .svg)")
      ->option_text("FILE");
  command
      ->add_option("--report", state->reportDir,
                   "write an HTML page with the figures and plots into DIR")
      ->option_text("DIR");
  state->exchange.add(command, ExchangeOptions::Help::asSend);
  state->output.add(command,
                    "write the evaluation as JSON on standard output, a single record's signals "
                    "included (the table goes to standard error)",
                    "write one row of figures per block and one for the record to FILE (several "
                    "records: one per record and channel and the totals)");
  command->footer([] { return evaluate::figuresHelp(); });
  return {command, [state] { return runCommand(*state); }};
}

}  // namespace cli
