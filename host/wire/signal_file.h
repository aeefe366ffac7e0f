// Reading a signal file: one number per line, or one column of a CSV.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "wire.h"

namespace signal_file {

struct Options {
  int column = 0;               ///< 1-based CSV column; 0 reads the whole line
  bool skipHeader = false;      ///< skip lines that are not numbers before the first number
  bool allowNonfinite = false;  ///< take NaN and infinities (and what single precision makes one)
  std::string columnName;       ///< a CSV column by its name in the first line (the header)
  bool decimalComma = false;    ///< numbers written with a decimal comma (-0,245), fields by ';'
  bool skipBlank = false;       ///< blank lines between samples are skipped, not an error
  /// "nan" and an empty CSV field are a missing sample (NaN), taken without allowNonfinite
  bool missingIsNan = false;
  /// More samples than this is an error; one request's worth by default, so a block meant
  /// for one request is never cut short. A whole record sets it to the largest size_t.
  std::size_t maxSamples = static_cast<std::size_t>(wire::maxSamples);
};

struct Result {
  bool ok = false;
  std::vector<double> samples;
  std::vector<std::size_t> lines;  ///< the line each sample came from, from 1
  std::string error;               ///< with the line number and its text
};

/// Why the node cannot take `value` as a sample (NaN, an infinity, or beyond single
/// precision, which the node reads as an infinity); null when it can.
const char* nonfinite(double value);

/// Parses the text of a signal; `name` is used in error messages. A UTF-8 byte order
/// mark is dropped; blank lines before and after the samples are ignored, between them
/// an error unless `skipBlank` (they would shift the signal); a decimal comma is refused
/// with a hint unless `decimalComma`. No sample at all, more than `maxSamples`, and (unless
/// allowed) a sample the node would hold as NaN or an infinity are errors naming the file and line.
Result parse(std::string_view text, std::string_view name, const Options& options);

/// Reads `path` ("-" for standard input) and parses it.
Result read(const std::string& path, const Options& options);

}  // namespace signal_file
