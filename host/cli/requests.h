// A signal file made into a request, as request and send both do.
#pragma once

#include <optional>
#include <string>

#include "send.h"
#include "signal_file.h"

namespace cli {

/// The request for the signal at `path` ("-": standard input), with the warnings printed;
/// nothing when the file cannot be read (the error printed).
std::optional<send::Request> loadRequest(const std::string& path,
                                         const signal_file::Options& options, bool pad);

}  // namespace cli
