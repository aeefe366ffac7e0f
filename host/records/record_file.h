// Reading a recorded signal, of any length, in the formats ECG recordings come in:
// one number a line or a CSV column, WFDB records (header and signal file), and EDF/EDF+;
// and writing a rebuilt signal back as a WFDB record or an EDF+ file.
//
// Sample numbers, in every message and field here, count from 0.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "signal_file.h"

namespace record_file {

struct Options {
  /// The channel: a number counted from 1 (as a CSV column is) or a signal's name; empty
  /// takes the first. For a text record it picks the CSV column (number or header name)
  /// and must not be given beside text.column or text.columnName.
  std::string channel;
  signal_file::Options text;  ///< for text/CSV records (its maxSamples is not applied)
  /// Also take infinities and values beyond single precision (missing samples are NaN
  /// either way).
  bool allowNonfinite = false;
  std::optional<std::size_t> from;  ///< the window's first sample (0-based)
  std::optional<std::size_t> to;    ///< one past the window's last sample
  /// With a window: the rest of the signal read too, not kept, for the checks a whole read
  /// makes (a WFDB header's checksum, a signal file holding more than its header says),
  /// so a record read a window at a time is checked as one read whole.
  bool checkWhole = false;
  std::optional<double> rateHz;  ///< text/CSV: the sampling rate the file cannot say
  std::optional<int> bits;       ///< text/CSV: the stored resolution, for figures in bits
};

struct Record {
  std::string name;  ///< the path it was read from, as given (UTF-8); empty when not read
  std::vector<double> samples;     ///< physical units; NaN where a sample is missing
  double frequencyHz = 0;          ///< 0 when the format does not say
  std::string units;               ///< e.g. "mV"; empty when unknown; always UTF-8
  std::string channelName;         ///< empty when unknown; always UTF-8
  std::string format;              ///< "text", "csv", "wfdb-212", "wfdb-16", "edf", "edf+"
  int bitsPerSample = 0;           ///< the stored resolution; 0 when unknown
  std::size_t firstSample = 0;     ///< the file's sample number of samples[0]
  std::size_t missingSamples = 0;  ///< how many samples are NaN
  /// Every sample a finite single (allFiniteInSingle of them), as the read checked them.
  bool allFiniteSingles = false;
};

struct Result {
  bool ok = false;
  Record record;
  std::string error;
  std::vector<std::string> warnings;  ///< oddities taken as they are, each naming the file
};

/// Reads a record, or the window options.from..options.to of it (only the bytes the window
/// needs); the format from the name: NAME.hea (or NAME with a NAME.hea beside it, or
/// NAME.dat with one) is WFDB, .edf/.rec EDF, anything else text/CSV. WFDB signal formats
/// read: 212, 16, 61, 80, 160, 24 and 32 ("wfdb-N").
/// Only regular files are read, and never more than the header gives. Every header field
/// is checked before a sample is read; every failure is a message naming the file (and the
/// field and its value): missing files, an unknown channel (with the channels there are),
/// a format not read, a header field out of its range, a file whose size disagrees with
/// its header, WFDB samples that miss the header's checksum, no samples, and (unless
/// allowed) a sample the node would hold as an infinity. Missing samples (WFDB's mark,
/// EDF+D gaps, "nan" or an empty field in text) are NaN and counted.
Result read(const std::string& path, const Options& options);
/// The same, the samples in `room`'s storage (its contents dropped): a record read a
/// window at a time reuses one buffer, not pages faulted in afresh for every window.
Result read(const std::string& path, const Options& options, std::vector<double> room);

/// Whether every sample is a value the node holds as a finite single: |x| <= FLT_MAX
/// (false for NaN). Most records pass at once, before a sample-by-sample look for why not.
bool allFiniteInSingle(std::span<const double> samples);

/// One signal of a record, as `--channel all` lists them.
struct Signal {
  std::string name;  ///< empty when unknown
  std::string units;
  double frequencyHz = 0;
  int bits = 0;
  std::size_t length = 0;  ///< samples
};

struct Channels {
  bool ok = false;
  std::vector<Signal> signals;
  std::string error;
};

/// The signals of the record at `path` (checked as read() checks them; no sample is read
/// except where a text file's length needs it).
Channels channels(const std::string& path, const Options& options);

/// What a record is from its header alone, for a reader going through it a window at a
/// time: the chosen channel's signal, and whether read() of a window reads only the
/// window's bytes (WFDB and EDF; a text record is read whole, standard input once).
struct Info {
  bool windowed = false;
  Signal signal;  ///< when windowed
};
/// False `windowed` too when the header cannot be read or names no such channel: read()
/// then says what is wrong.
Info info(const std::string& path, const Options& options);

/// A sample number from a WFDB-style time: "s12345" is sample 12345, anything else is a
/// time `[[hh:]mm:]ss[.s]` (so "90" is 90 s) turned into a sample at `frequencyHz`.
/// Empty and an error message when the text is neither or the rate is unknown (0).
std::optional<std::size_t> parseTime(std::string_view text, double frequencyHz, std::string& error);

/// One signal to write: its samples (NaN where missing), rate, units and name.
struct WriteSignal {
  std::string name;
  std::string units;
  double frequencyHz = 0;
  const std::vector<double>* samples = nullptr;
};

/// Writes DIR/NAME.hea and DIR/NAME.dat, a WFDB record in format 16 (signals of one rate
/// and length, interleaved), each signal's gain chosen to hold its range; missing samples
/// are the format's missing value -32768. Returns an error message, empty on success.
std::string writeWfdb(const std::string& dir, const std::string& name,
                      const std::vector<WriteSignal>& signals);

/// Writes DIR/NAME.edf as EDF+ (continuous), missing samples as the digital minimum.
/// Returns an error message, empty on success.
std::string writeEdf(const std::string& dir, const std::string& name,
                     const std::vector<WriteSignal>& signals);

/// Signals too long to hold, written as they come: kept in a scratch file beside the record
/// until finish() writes NAME.hea + NAME.dat and NAME.edf as writeWfdb and writeEdf would,
/// byte for byte (the gains and ranges need every sample first).
class RecordWriter {
 public:
  /// Their names, units and rates; `samples` is not used.
  RecordWriter(std::string dir, std::string name, std::vector<WriteSignal> signals);
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;
  ~RecordWriter();
  /// The next samples of each signal, in order (equal lengths).
  void append(const std::vector<std::span<const double>>& signals);
  /// Writes the files; an error message, empty on success.
  std::string finish();

 private:
  struct Spool;
  std::string dir_;
  std::string name_;
  std::vector<WriteSignal> signals_;
  std::unique_ptr<Spool> spool_;
};

}  // namespace record_file
