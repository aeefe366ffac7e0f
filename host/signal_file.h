// Reading a signal file: one number per line, or one column of a CSV.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace signal_file {

struct Options {
  int column = 0;               ///< 1-based CSV column; 0 reads the whole line
  bool skipHeader = false;      ///< skip lines that are not numbers before the first number
  bool allowNonfinite = false;  ///< take NaN and infinities (and what single precision makes one)
  std::string columnName;       ///< a CSV column by its name in the first line (the header)
};

struct Result {
  bool ok = false;
  std::vector<double> samples;
  std::vector<std::size_t> lines;  ///< the line each sample came from, from 1
  std::string error;               ///< with the line number and its text
};

/// Parses the text of a signal; `name` is used in error messages. Blank lines are
/// ignored. No sample at all, more than a request holds, and (unless allowed) a
/// sample the node would hold as NaN or an infinity are errors naming the file and line.
Result parse(std::string_view text, std::string_view name, const Options& options);

/// Reads `path` ("-" for standard input) and parses it.
Result read(const std::string& path, const Options& options);

}  // namespace signal_file
