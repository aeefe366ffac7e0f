// evaluate: a whole record cut into blocks, each block through the model (or a node),
// its reply decoded and rebuilt, the rebuilt blocks stitched into the record again,
// and the figures of each block and of the record.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "evaluation.h"
#include "record_file.h"
#include "send.h"
#include "wire.h"

namespace evaluate {

/// A block is what one request carries.
constexpr int blockLength = wire::maxSamples;

/// Blocks up to which a single record's table lists each block unasked.
constexpr std::size_t listedBlocks = 16;

/// The longest hop at which consecutive blocks leave no sample between their
/// recoverable spans unrecovered: the default.
int coveringHop();
/// The longest hop at which every stitched sample also comes from past a block's first
/// `delay` filtered samples, where the node's filters start from rest.
int warmUpFreeHop();

/// What keeps a run's memory bounded: a database run keeps figures only.
enum class Keep {
  figures,     ///< per block figures; a few blocks' samples at a time
  plotted,     ///< as figures, plus the stitched signals and the one block a plot shows
  everything,  ///< every block's signals too (--signals, Python)
};

struct Options {
  /// Records, or directories holding a RECORDS file (one record or subdirectory a line,
  /// relative to it) or .hea files.
  std::vector<std::string> paths;
  record_file::Options read;
  bool allChannels = false;  ///< every channel of each record (--channel all)
  /// The window: a sample number sN (from 0) or a time [[hh:]mm:]ss[.s]; `to` exclusive.
  std::string from;
  std::string to;
  std::optional<int> bits;            ///< the stored resolution for text records (--bits)
  int hop = coveringHop();            ///< 1..1024
  std::optional<send::Options> node;  ///< a real node; the model when unset
  bool progress = false;              ///< a progress bar on standard error
  Keep keep = Keep::everything;
  /// The reference beats: the annotation file NAME.EXT beside each record (e.g. "atr");
  /// empty: the beats the detector finds on the input.
  std::string annotations;
  /// The beat figures (the QRS detector on the input and the rebuild); off, a run gives the
  /// coding's figures alone, in less time.
  bool beats = true;
  /// Threads the run's records and channels, and each record's blocks, run on; 0: one a
  /// core. The results, and the order they come in, are the same whatever the count.
  int jobs = 0;
  /// Blocks' worth of samples (at `hop` apart) read from a record at a time: with figures
  /// kept only, what bounds a record's memory, whatever its length.
  std::size_t readBlocks = 256;
  /// Where the rebuilt record's files go as the run goes (see writeRebuilt); none when empty.
  std::string rebuiltDir;
  /// Where errors, warnings and notes go (the node's too); the tool's standard error when unset.
  diag::Reporter* reporter = nullptr;
};

/// One record and channel of a run, in the order the run reports them.
struct Job {
  std::string path;
  std::string channel;  ///< as record_file::Options::channel
};

/// The jobs `options` names, directories expanded and `--channel all` resolved, or an
/// error message.
std::vector<Job> jobs(const Options& options, std::string& error);

/// The first sample of each block: every `hop` samples while a whole block fits, then,
/// when samples are left after the last of those, one more block ending at the
/// record's last sample, so every sample is in a block. An empty list when the record
/// is shorter than a block.
std::vector<std::size_t> blockStarts(std::size_t samples, int hop);

/// The window's ends as record_file::parseTime reads them: "sN" a sample number (N from 0),
/// anything else a time [[hh:]mm:]ss[.s] at `rateHz`.
std::optional<std::size_t> parseSampleNumber(const std::string& text, double rateHz,
                                             std::string& error);

/// Runs every job, calling `done` with each record in order as it is finished (the
/// signals it kept are dropped after the call unless options.keep is everything).
/// `jobDone`, when given, is called first with the job's index and its record, on the
/// thread that ran the job (several at once, each job once): work on a record that needs
/// no order, done there, does not hold the reporting back.
/// Returns an exit status (exit_status, or interrupt::exitStatus). Messages go to
/// options.reporter.
int runAll(const Options& options, const std::vector<Job>& jobs,
           const std::function<int(evaluation::Record&)>& done,
           const std::function<void(std::size_t, const evaluation::Record&)>& jobDone = {});

/// Runs the evaluation of one job.
int run(const Options& options, const Job& job, evaluation::Record& record);
/// The same on a record already read, called `name` in messages (options.paths and
/// options.read are not used).
int run(const Options& options, const std::string& name, const record_file::Record& read,
        evaluation::Record& record);

/// "samples 0..918 of each 1024-sample block".
std::string spanText();
/// The samples of the record no block recovers, for a person.
std::string unrecoveredText(const evaluation::Record& record);
/// The missing samples and the gap-free runs too short to code, for a person.
std::string missingText(const evaluation::Record& record);
/// Which block each sample comes from, for a person.
extern const char* const stitchingText;

/// The name the rebuilt record of `record` is written under: the record's file name and
/// channel, "_rebuilt", in the letters, digits and underscores WFDB record names take.
std::string rebuiltName(const evaluation::Record& record);

/// Writes DIR/NAME.hea + NAME.dat (WFDB format 16) and DIR/NAME.edf (EDF+), NAME from
/// rebuiltName: two signals, the stitched reconstruction (samples no block recovers and
/// the gaps missing) and the filtered signal it rebuilds (the gaps missing), in the run's
/// sample numbers. Returns an error message, empty on success.
std::string writeRebuilt(const std::string& dir, const evaluation::Record& record);

}  // namespace evaluate
