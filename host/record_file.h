// Reading a whole recorded signal, of any length, in the formats ECG recordings come in:
// one number a line or a CSV column, WFDB records (header and signal file), and EDF/EDF+.
#pragma once

#include <string>
#include <vector>

#include "signal_file.h"

namespace record_file {

struct Options {
  /// The channel: a number counted from 1 (as a CSV column is) or a signal's name; empty
  /// takes the first. For a text record it picks the CSV column (number or header name)
  /// and must not be given beside text.column or text.columnName.
  std::string channel;
  signal_file::Options text;    ///< for text/CSV records (its maxSamples is not applied)
  bool allowNonfinite = false;  ///< take NaN/inf samples (else an error naming the sample)
};

struct Record {
  std::vector<double> samples;  ///< physical units
  double frequencyHz = 0;       ///< 0 when the format does not say
  std::string units;            ///< e.g. "mV"; empty when unknown
  std::string channelName;      ///< empty when unknown
  std::string format;           ///< "text", "csv", "wfdb-212", "wfdb-16", "edf", "edf+"
  /// The stored resolution: WFDB's ADC resolution or the format's bits, EDF 16; 0 when
  /// unknown (text).
  int bitsPerSample = 0;
};

struct Result {
  bool ok = false;
  Record record;
  std::string error;
};

/// Reads a whole record of any length; the format from the name: NAME.hea (or NAME with a
/// NAME.hea beside it, or NAME.dat with one) is WFDB, .edf/.rec EDF, anything else
/// text/CSV. WFDB signal formats read: 212, 16, 61, 80, 160, 24 and 32 ("wfdb-N").
/// Every failure is a message naming the file: missing files, an unknown channel (with
/// the channels there are), a format not read, a truncated file, WFDB samples that miss
/// the header's checksum, no samples, and (unless allowed) a sample the node would hold
/// as NaN or an infinity (a WFDB sample of the format's missing-sample value is NaN).
Result read(const std::string& path, const Options& options);

}  // namespace record_file
