/*
 * Stores signals of one rate and length as a WFDB record (.dat and .hea) and as an EDF+ file.
 * Scaling depends on the extremes of the whole record, so Stats must have seen all the samples
 * before either format is written. The samples are then fetched again through a Stretch callback,
 * which copies from memory for writeWfdb and writeEdf and from a temporary file for RecordWriter.
 * RecordWriter collects stretches with append, and finish turns them into both formats. Errors
 * travel as text, with an empty string meaning success.
 */
#include <edflib.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common.h"
#include "record_file.h"

namespace record_file {

namespace {

namespace fs = std::filesystem;

// WFDB's format 16 keeps -32768 for "no sample"; values use the rest of the range.
constexpr long long wfdbMissing = -32768;
constexpr double wfdbMost = 32767;

// A record name other tools take as one word and a file name.
bool validName(const std::string& name) {
  // The cast matters because isalnum is undefined for negative values, which a plain char can
  // hold. Slashes and dots fail the test, so the name cannot carry a path or an extension of its
  // own.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
  });
}

// WFDB and EDF headers are ASCII: the units' few non-ASCII signs in the forms those
// files use (degC, uV, Ohm), anything else as '?', so no reader meets a stray byte.
std::string asciiText(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // Plain ASCII passes through unchanged, one byte at a time.
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // The lead byte gives the sequence length. A stray continuation byte counts as length 1 with
    // code 0, which ends up as '?'.
    const int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // The mask drops the length bits of the lead byte, and each following byte adds six bits. For
    // the degree sign, C2 B0, 0xC2 & 0x1F is 2, and (2 << 6) | 0x30 gives 0xB0.
    char32_t code = length == 1 ? 0 : c & (0x7F >> length);
    for (int k = 1; k < length && i + static_cast<std::size_t>(k) < utf8.size(); ++k)
      code =
          (code << 6) | (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]) & 0x3F);
    // One step skips the whole sequence, so a sign of several bytes yields one replacement. At a
    // cut-off end this moves past the string's size and ends the loop.
    i += static_cast<std::size_t>(length);
    switch (code) {
      case 0x00B0:
        out += "deg";
        break;
      // The micro sign and the Greek letter mu look alike but have different codes, as do omega
      // and the ohm sign below.
      case 0x00B5:
      case 0x03BC:
        out += "u";
        break;
      case 0x03A9:
      case 0x2126:
        out += "Ohm";
        break;
      case 0x00B2:
        out += "2";
        break;
      case 0x00B3:
        out += "3";
        break;
      default:
        out += '?';
    }
  }
  return out;
}

// Header text is one word (units) or the rest of a line (a description).
std::string oneWord(std::string s, const char* empty) {
  // The gain field is written as gain(0)/units between spaces, so a space, slash or bracket inside
  // the units would split it wrongly: "mmHg/s" becomes "mmHg_s". Empty units are replaced by the
  // caller's fallback, because an empty field would shift the meaning of the line.
  s = asciiText(s);
  for (char& c : s)
    if (std::isspace(static_cast<unsigned char>(c)) || c == '/' || c == '(' || c == ')') c = '_';
  return s.empty() ? empty : s;
}

// Spaces may stay, since the description comes last on its line, but a line break would start a
// new header line.
std::string oneLine(std::string s) {
  s = asciiText(s);
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

// EDF keeps a signal's physical range as 8 characters: the range widened to decimals that
// fit, so the header holds exactly the values the samples are scaled by.
std::pair<double, double> edfRange(double lo, double hi) {
  // Tries the finest decimals first. For -1.2345678 to 1.2345678, six decimals give "-1.234568", 9
  // characters and too long; five give -1.23457 and 1.23457, which fit. Rounding low down and high
  // up keeps every sample inside the range.
  for (int decimals = 6; decimals >= 0; --decimals) {
    const double scale = std::pow(10.0, decimals);
    const double low = std::floor(lo * scale) / scale;
    const double high = std::ceil(hi * scale) / scale;
    if (fmt::format("{:.{}f}", low, decimals).size() <= 8 &&
        fmt::format("{:.{}f}", high, decimals).size() <= 8 && low < high)
      return {low, high};
  }
  return {lo, hi};  // beyond 8 digits either way: the writer says so
}

// The full 16-bit range, so a signal's physical range is divided into 65535 steps.
constexpr int edfLowest = -32768;
constexpr int edfHighest = 32767;

// A physical value as the digital one nearest to it on the header's scale.
int edfDigital(double x, double lo, double hi) {
  // Needs lo < hi, or the division fails, and an x that is not NaN. With lo -1 and hi 1, x = 0
  // gives 32767.5 steps, rounded to 32768, and so digital 0; lo itself gives -32768 and hi gives
  // 32767.
  const double steps = (x - lo) / (hi - lo) * (edfHighest - edfLowest);
  return static_cast<int>(std::clamp(std::llround(steps) + edfLowest,
                                     static_cast<long long>(edfLowest),
                                     static_cast<long long>(edfHighest)));
}

// Signals of one rate and length, finite or NaN: what both writers can store.
std::string checkSignals(const std::vector<WriteSignal>& signals, const std::string& name) {
  // Returns the first problem found, or an empty string. Callers run it before statsOf, which
  // dereferences the sample pointers without looking.
  if (!validName(name))
    return fmt::format("the record name \"{}\" is not letters, digits, '_' and '-'", name);
  if (signals.empty()) return "no signals to write";
  for (std::size_t i = 0; i < signals.size(); ++i) {
    const WriteSignal& s = signals[i];
    if (!s.samples || s.samples->empty()) return fmt::format("signal {} has no samples", i + 1);
    // Written as !(x > 0) so that a NaN rate is refused too.
    if (!(s.frequencyHz > 0) || !std::isfinite(s.frequencyHz))
      return fmt::format("signal {} has no sampling rate", i + 1);
    if (s.frequencyHz != signals[0].frequencyHz || s.samples->size() != signals[0].samples->size())
      return fmt::format("signal {} differs from signal 1 in rate or length", i + 1);
    // NaN passes because it marks a missing sample, but an infinite value would leave no usable
    // scale.
    for (std::size_t k = 0; k < s.samples->size(); ++k)
      if (std::isinf((*s.samples)[k]))
        return fmt::format("sample {} of signal {} is infinite", k, i + 1);
  }
  return "";
}

// What both writers need before the first sample goes out: each signal's largest finite
// magnitude and range, and the runs of samples missing in any signal.
struct Stats {
  std::vector<double> most;
  std::vector<double> lows;
  std::vector<double> highs;
  std::vector<std::pair<std::size_t, std::size_t>> missing;  // [first, end)
  // Samples taken in so far, which is also the record position of the next sample to be added.
  std::size_t length = 0;

  // The limits start inverted, so the first value replaces both. A signal with nothing but NaN
  // keeps low above high and a magnitude of 0, and both writers have a fallback for that.
  explicit Stats(std::size_t signals)
      : most(signals, 0),
        lows(signals, std::numeric_limits<double>::infinity()),
        highs(signals, -std::numeric_limits<double>::infinity()) {}

  // The next samples, signal by signal (equal lengths).
  void add(const std::vector<std::span<const double>>& rows) {
    const std::size_t n = rows[0].size();
    for (std::size_t k = 0; k < n; ++k) {
      bool gap = false;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const double x = rows[i][k];
        if (std::isnan(x)) {
          gap = true;
          continue;
        }
        lows[i] = std::min(lows[i], x);
        highs[i] = std::max(highs[i], x);
        if (std::isfinite(x)) most[i] = std::max(most[i], std::fabs(x));
      }
      // Positions count from the start of the record, so a run that crosses two calls stays one
      // run. If one signal lacks samples 5 and 6 and another lacks 7, the result is the single run
      // [5, 8).
      const std::size_t at = length + k;
      if (!gap) continue;
      if (!missing.empty() && missing.back().second == at)
        ++missing.back().second;
      else
        missing.emplace_back(at, at + 1);
    }
    length += n;
  }
};

// Signal by signal, samples first..first+count of each.
using Stretch = std::function<bool(std::size_t first, std::size_t count,
                                   std::vector<std::vector<double>>& out)>;

// Samples written a stretch at a time, so a long record need not be held twice.
constexpr std::size_t stretchLength = 1 << 16;

// Writes the .dat file first and the .hea file last, because the header needs each signal's first
// value and checksum, which are known only after all samples have gone through. If reading back
// fails, it returns before any header is written.
std::string writeWfdbFrom(const std::string& dir, const std::string& name,
                          const std::vector<WriteSignal>& signals, const Stats& stats,
                          const Stretch& read) {
  const std::size_t length = stats.length;
  std::string header =
      fmt::format("{} {} {:.17g} {}\n", name, signals.size(), signals[0].frequencyHz, length);
  std::vector<double> gains;
  for (std::size_t i = 0; i < signals.size(); ++i) {
    // The largest gain that keeps the signal in range, to six digits, so the header holds
    // it exactly.
    const double most = stats.most[i];
    // A signal that is all zero or all missing has no magnitude to divide by and gets a gain of
    // 200.
    double gain = most > 0 ? wfdbMost / most : 200.0;
    // The step is the sixth significant digit of the gain. With a largest magnitude of 3, the gain
    // is 10922.33, the step 0.1 and the result 10922.3, which takes 3 to 32767. Rounding down
    // rather than to nearest keeps the largest value in range.
    double step = std::pow(10.0, std::floor(std::log10(gain)) - 5);
    gains.push_back(std::max(std::floor(gain / step) * step, step));
  }
  fs::path base = fs::path(dir) / name;
  std::ofstream dat(base.string() + ".dat", std::ios::binary);
  std::vector<long long> sums(signals.size(), 0);
  std::vector<long long> first(signals.size(), 0);
  std::vector<std::vector<double>> rows;
  std::string data;
  // A failed write ends the loop early; the flush check at the end reports it.
  for (std::size_t from = 0; from < length && dat; from += stretchLength) {
    const std::size_t count = std::min(stretchLength, length - from);
    if (!read(from, count, rows))
      return fmt::format("{}.dat: cannot read the samples back", base.string());
    data.clear();
    for (std::size_t k = 0; k < count; ++k) {
      for (std::size_t i = 0; i < signals.size(); ++i) {
        double x = rows[i][k];
        // The clamp stops at -32767, so a real value cannot turn into the missing mark.
        long long adc =
            std::isnan(x) ? wfdbMissing : std::clamp(std::llround(x * gains[i]), -32767LL, 32767LL);
        if (from + k == 0) first[i] = adc;
        // Missing samples count with their -32768, since the checksum covers the values as stored.
        sums[i] += adc;
        // Format 16 stores the low byte first: -2 is 0xFFFE and goes out as FE, FF.
        auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(adc));
        data += static_cast<char>(u & 0xffU);
        data += static_cast<char>(u >> 8);
      }
    }
    dat.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  // The checksum is the low 16 bits of the sum read as a signed number, so a sum of 40000 is
  // written as -25536. The gain's six digits match the rounding above, so readers scale by the
  // same value that was used here.
  for (std::size_t i = 0; i < signals.size(); ++i)
    header += fmt::format("{}.dat 16 {:.6g}(0)/{} 16 0 {} {} 0 {}\n", name, gains[i],
                          oneWord(signals[i].units, "mV"), first[i],
                          static_cast<std::int16_t>(static_cast<std::uint16_t>(sums[i] & 0xffff)),
                          oneLine(signals[i].name));
  std::ofstream hea(base.string() + ".hea", std::ios::binary);
  hea << header;
  // Flushing brings out errors still held in the buffers. Streams that failed to open or write
  // earlier fail here as well.
  if (!dat.flush() || !hea.flush()) return fmt::format("{}.hea: cannot write it", base.string());
  return "";
}

// Sets up all signal headers, then writes whole data records, then the annotations, and closes the
// file. Once the file is open, failures only clear ok, so that control still reaches the close.
std::string writeEdfFrom(const std::string& dir, const std::string& name,
                         const std::vector<WriteSignal>& signals, const Stats& stats,
                         const Stretch& read) {
  std::string path = (fs::path(dir) / (name + ".edf")).string();
  // A data record must hold whole samples: 1 s, or 10 s for a rate of tenths.
  double rate = signals[0].frequencyHz;
  // A rate of 250 Hz gives 1 s records of 250 samples, and 12.5 Hz gives 10 s records of 125. A
  // rate of 0.25 Hz fits neither and is refused.
  int seconds = rate == std::floor(rate) ? 1 : rate * 10 == std::floor(rate * 10) ? 10 : 0;
  if (seconds == 0 || rate * seconds > 1e6)
    return fmt::format("{}: a rate of {} Hz is not whole samples in 1 or 10 s", path, rate);
  auto perRecord = static_cast<std::size_t>(rate * seconds);
  const std::size_t length = stats.length;
  int handle = edfopen_file_writeonly(path.c_str(), EDFLIB_FILETYPE_EDFPLUS,
                                      static_cast<int>(signals.size()));
  if (handle < 0) return fmt::format("{}: cannot write it (EDF writer error {})", path, handle);
  std::vector<double> lows, highs;
  // The library counts this duration in units of 10 microseconds, so 100000 is one second.
  bool ok = edf_set_datarecord_duration(handle, seconds * 100000) == 0;
  for (std::size_t i = 0; i < signals.size() && ok; ++i) {
    double lo = stats.lows[i];
    double hi = stats.highs[i];
    // A constant or wholly missing signal has no range to scale by. A constant 5 gets 4 to 6, and
    // a signal without any values gets -1 to 1.
    if (!(lo < hi)) lo = (std::isfinite(lo) ? lo : 0) - 1, hi = lo + 2;
    std::tie(lo, hi) = edfRange(lo, hi);
    lows.push_back(lo);
    highs.push_back(hi);
    int s = static_cast<int>(i);
    // The library takes this as samples per data record, hence perRecord and not the rate, which
    // differs when records last 10 s.
    ok = edf_set_samplefrequency(handle, s, static_cast<int>(perRecord)) == 0 &&
         edf_set_physical_maximum(handle, s, hi) == 0 &&
         edf_set_physical_minimum(handle, s, lo) == 0 &&
         edf_set_digital_maximum(handle, s, edfHighest) == 0 &&
         edf_set_digital_minimum(handle, s, edfLowest) == 0 &&
         edf_set_label(handle, s, asciiText(signals[i].name).c_str()) == 0 &&
         edf_set_physical_dimension(handle, s, asciiText(signals[i].units).c_str()) == 0;
  }
  // Missing samples, and the padding of the last data record, are runs of the digital
  // minimum with an annotation saying so, EDF+'s way to mark them. The samples are rounded
  // here: the library's own conversion truncates.
  std::vector<int> buffer(perRecord);
  std::vector<std::vector<double>> rows;
  // Rounds up, so a partly filled last record is still written: 1050 samples at 250 per record
  // make 5 records, with 200 samples of padding.
  std::size_t records = (length + perRecord - 1) / perRecord;
  for (std::size_t r = 0; r < records && ok; ++r) {
    const std::size_t from = r * perRecord;
    const std::size_t count = std::min(perRecord, length - from);
    if (!read(from, count, rows)) ok = false;
    for (std::size_t i = 0; i < signals.size() && ok; ++i) {
      for (std::size_t k = 0; k < perRecord; ++k) {
        // Positions past the end of the signal are treated as NaN and so share the path of missing
        // samples.
        double x = k < count ? rows[i][k] : std::nan("");
        buffer[k] = std::isnan(x) ? edfLowest : edfDigital(x, lows[i], highs[i]);
      }
      // Each call stores one signal's share of the data record, so the calls must go through the
      // signals in order, record after record.
      ok = edfwrite_digital_samples(handle, buffer.data()) == 0;
    }
  }
  // One annotation a run of samples missing in any signal; the padding joins the last.
  std::vector<std::pair<std::size_t, std::size_t>> missing = stats.missing;
  const std::size_t padded = records * perRecord;
  // Follows the example above: the padding is the run [1050, 1250). If the last missing run
  // already ends at 1050, it is extended to 1250 instead of getting a second annotation.
  if (padded > length) {
    if (!missing.empty() && missing.back().second == length)
      missing.back().second = padded;
    else
      missing.emplace_back(length, padded);
  }
  // Annotation times are in units of 0.1 ms, so sample 1050 at 250 Hz, 4.2 s into the record,
  // becomes 42000.
  auto tenthsOfMs = [&](std::size_t n) {
    return static_cast<long long>(std::llround(static_cast<double>(n) / rate * 10000.0));
  };
  for (const auto& [first, end] : missing) {
    if (!ok) break;
    ok = edfwrite_annotation_utf8(handle, tenthsOfMs(first), tenthsOfMs(end - first),
                                  "samples missing") == 0;
  }
  // Closing happens after a failure too, to release the handle, and an error while closing counts
  // as a failed write.
  if (edfclose_file(handle) != 0) ok = false;
  return ok ? "" : fmt::format("{}: the EDF writer refused the signals", path);
}

// Takes the whole record in one add, through views of the callers' vectors, without copying
// samples.
Stats statsOf(const std::vector<WriteSignal>& signals) {
  Stats stats(signals.size());
  std::vector<std::span<const double>> rows;
  rows.reserve(signals.size());
  for (const WriteSignal& s : signals) rows.emplace_back(*s.samples);
  stats.add(rows);
  return stats;
}

// The callback holds a reference to signals, so it must not outlive them; both callers use it up
// within one call.
Stretch inMemory(const std::vector<WriteSignal>& signals) {
  return [&signals](std::size_t first, std::size_t count, std::vector<std::vector<double>>& out) {
    out.resize(signals.size());
    for (std::size_t i = 0; i < signals.size(); ++i) {
      const auto begin = signals[i].samples->begin() + static_cast<std::ptrdiff_t>(first);
      out[i].assign(begin, begin + static_cast<std::ptrdiff_t>(count));
    }
    return true;
  };
}

}  // namespace

// Checks first, since the statistics and the gains rely on non-empty signals of equal length.
std::string writeWfdb(const std::string& dir, const std::string& name,
                      const std::vector<WriteSignal>& signals) {
  if (std::string why = checkSignals(signals, name); !why.empty())
    return fmt::format("{}/{}.hea: {}", dir, name, why);
  return writeWfdbFrom(dir, name, signals, statsOf(signals), inMemory(signals));
}

// Shares checks, statistics and callback with writeWfdb, but does its own scan of the samples.
std::string writeEdf(const std::string& dir, const std::string& name,
                     const std::vector<WriteSignal>& signals) {
  if (std::string why = checkSignals(signals, name); !why.empty())
    return fmt::format("{}: {}", (fs::path(dir) / (name + ".edf")).string(), why);
  return writeEdfFrom(dir, name, signals, statsOf(signals), inMemory(signals));
}

// What RecordWriter keeps between calls: the temporary file of raw doubles, the running statistics
// that match it, and the first error, which makes later appends do nothing.
struct RecordWriter::Spool {
  fs::path path;
  std::fstream file;
  Stats stats;
  std::string error;
  explicit Spool(std::size_t signals) : stats(signals) {}
};

// The signal count is read from signals_ after the parameter has been moved into it, so the class
// must declare signals_ before spool_. A file that cannot be opened is only noted here; finish
// reports it.
RecordWriter::RecordWriter(std::string dir, std::string name, std::vector<WriteSignal> signals)
    : dir_(std::move(dir)),
      name_(std::move(name)),
      signals_(std::move(signals)),
      spool_(std::make_unique<Spool>(signals_.size())) {
  spool_->path = fs::path(dir_) / (name_ + ".samples.tmp");
  spool_->file.open(spool_->path,
                    std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
  if (!spool_->file) spool_->error = fmt::format("{}: cannot write it", spool_->path.string());
}

// Closes before removing, because some platforms refuse to delete an open file. The error_code
// form keeps remove from throwing out of the destructor.
RecordWriter::~RecordWriter() {
  spool_->file.close();
  std::error_code ignored;
  fs::remove(spool_->path, ignored);
}

// Adds one stretch for all signals at once, in the order given to the constructor. It returns
// nothing, so a problem shows up only in finish.
void RecordWriter::append(const std::vector<std::span<const double>>& rows) {
  if (!spool_->error.empty()) return;
  if (rows.size() != signals_.size() ||
      std::any_of(rows.begin(), rows.end(), [&](auto r) { return r.size() != rows[0].size(); })) {
    spool_->error = "the signals' stretches differ in length";
    return;
  }
  // The whole stretch is checked before any of it is written, so a refused one leaves neither the
  // file nor the statistics changed. The reported sample number counts from the start of the
  // record.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t k = 0; k < rows[i].size(); ++k) {
      if (std::isinf(rows[i][k])) {
        spool_->error =
            fmt::format("sample {} of signal {} is infinite", spool_->stats.length + k, i + 1);
        return;
      }
    }
  }
  // Frames, as the signal file interleaves them.
  std::vector<double> frames;
  // Two signals a and b are stored as a0 b0 a1 b1. With this layout any range of samples is one
  // contiguous block, whatever the sizes of the appended stretches.
  frames.reserve(rows[0].size() * rows.size());
  for (std::size_t k = 0; k < rows[0].size(); ++k)
    for (const auto& r : rows) frames.push_back(r[k]);
  spool_->file.write(reinterpret_cast<const char*>(frames.data()),
                     static_cast<std::streamsize>(frames.size() * sizeof(double)));
  if (!spool_->file) spool_->error = fmt::format("{}: cannot write it", spool_->path.string());
  spool_->stats.add(rows);
}

// Repeats the rules of checkSignals against the spooled data, as the samples are in the file and
// not in signals_. Infinite values and unequal stretches were already caught by append.
std::string RecordWriter::finish() {
  const fs::path base = fs::path(dir_) / name_;
  if (!spool_->error.empty()) return fmt::format("{}: {}", base.string(), spool_->error);
  if (!validName(name_))
    return fmt::format("{}.hea: the record name \"{}\" is not letters, digits, '_' and '-'",
                       base.string(), name_);
  if (signals_.empty()) return fmt::format("{}.hea: no signals to write", base.string());
  if (spool_->stats.length == 0)
    return fmt::format("{}.hea: signal 1 has no samples", base.string());
  for (std::size_t i = 0; i < signals_.size(); ++i) {
    const WriteSignal& s = signals_[i];
    if (!(s.frequencyHz > 0) || !std::isfinite(s.frequencyHz))
      return fmt::format("{}.hea: signal {} has no sampling rate", base.string(), i + 1);
    if (s.frequencyHz != signals_[0].frequencyHz)
      return fmt::format("{}.hea: signal {} differs from signal 1 in rate or length", base.string(),
                         i + 1);
  }
  // A file stream needs a flush or a seek between writing and reading, and this also brings
  // pending samples out to the file.
  spool_->file.flush();
  const std::size_t width = signals_.size();
  const Stretch read = [&](std::size_t first, std::size_t count,
                           std::vector<std::vector<double>>& out) {
    std::vector<double> frames(count * width);
    // Seeks to an absolute position, so each writer can start again from sample 0. With two
    // signals, sample 65536 begins at byte 65536 * 2 * 8 = 1048576.
    spool_->file.seekg(static_cast<std::streamoff>(first * width * sizeof(double)));
    spool_->file.read(reinterpret_cast<char*>(frames.data()),
                      static_cast<std::streamsize>(frames.size() * sizeof(double)));
    // A short read sets the stream's fail state, so a truncated file is reported instead of
    // filling the rest with zeros.
    if (!spool_->file) return false;
    out.assign(width, std::vector<double>(count));
    for (std::size_t k = 0; k < count; ++k)
      for (std::size_t i = 0; i < width; ++i) out[i][k] = frames[k * width + i];
    return true;
  };
  std::string error = writeWfdbFrom(dir_, name_, signals_, spool_->stats, read);
  // The EDF file is attempted only if the WFDB record succeeded. If EDF then fails, the WFDB files
  // stay in place and the EDF error is returned.
  if (error.empty()) error = writeEdfFrom(dir_, name_, signals_, spool_->stats, read);
  return error;
}

}  // namespace record_file
