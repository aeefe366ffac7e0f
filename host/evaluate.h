// evaluate: a whole record cut into blocks, each block through the model (or a node),
// its reply decoded and rebuilt, the rebuilt blocks stitched into the record again,
// and the figures of each block and of the record.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "evaluation.h"
#include "record_file.h"
#include "send.h"
#include "wire.h"

namespace evaluate {

/// A block is what one request carries.
constexpr int blockLength = wire::maxSamples;

struct Options {
  std::string path;
  record_file::Options read;
  int hop = blockLength;              ///< 1..1024
  std::optional<send::Options> node;  ///< a real node; the model when unset
  bool progress = false;              ///< a progress bar on standard error
};

/// The first sample of each block: every `hop` samples while a whole block fits, then,
/// when samples are left after the last of those, one more block ending at the
/// record's last sample, so every sample is in a block. An empty list when the record
/// is shorter than a block.
std::vector<std::size_t> blockStarts(std::size_t samples, int hop);

/// Runs the evaluation. Returns an exit status (exit_status, or interrupt::exitStatus);
/// `record` is complete only on exit_status::done. Messages go to standard error.
int run(const Options& options, evaluation::Record& record);
/// The same on a record already read, called `name` in messages (options.path and
/// options.read are not used).
int run(const Options& options, const std::string& name, const record_file::Record& read,
        evaluation::Record& record);

/// "samples 0..918 of each 1024-sample block".
std::string spanText();
/// The samples of the record no block recovers, for a person.
std::string unrecoveredText(const evaluation::Record& record);
/// Which block each sample comes from, for a person.
extern const char* const stitchingText;

/// The figures table for people: per block and for the whole record.
std::string table(const evaluation::Record& record);

nlohmann::json toJson(const evaluation::Record& record);

/// One row of figures per block and one for the record, behind '#' lines that state
/// the span and the unrecovered samples.
bool writeCsv(const std::string& path, const evaluation::Record& record, std::string& error);

/// How the record is cut and stitched and the definitions of the figures, for --help.
std::string figuresHelp();

}  // namespace evaluate
