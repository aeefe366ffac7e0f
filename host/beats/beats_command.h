// `sigcomp-host beats`: the QRS detector on one record, scored against its reference
// annotations when it has them.
#pragma once

#include <string>

#include "matching.h"

namespace beats {

struct CommandOptions {
  std::string record;       ///< as record_file::read takes it
  std::string channel;      ///< empty: the first
  std::string annotations;  ///< the annotation file's extension beside the record; empty: none
  MatchOptions match;
  bool list = false;  ///< also list each beat found
  bool json = false;  ///< the report as JSON, beat lists included
};

struct CommandResult {
  bool ok = false;
  std::string text;   ///< the report, for standard output
  std::string error;  ///< what failed, naming the file
};

CommandResult runCommand(const CommandOptions& options);

/// Where a record's annotation file with this extension lies: NAME.EXT beside NAME.hea.
std::string annotationPath(const std::string& record, const std::string& extension);

}  // namespace beats
