#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common.h"

namespace record_file::detail {

namespace {

// EDF and EDF+ are read here, field by field from the layout the format fixes: the
// header is untrusted input, checked whole against itself and the file's size before a
// sample is read, and a window reads only its data records. (A general library trusted
// the header, read past what it declared, printed on standard output, and gave wrong
// values when asked for data records from a later start.)

constexpr std::size_t fixedBytes = 256;
constexpr std::size_t signalBytes = 256;
constexpr long long mostSignals = 4096;
constexpr long long mostPerRecord = 1 << 24;
constexpr double mostDuration = 1e6;  // seconds a data record
// Gaps of an EDF+D record may lengthen it by at most this much time, which bounds the
// NaN samples that stand for them.
constexpr double mostGapSeconds = 48 * 3600.0;

struct EdfSignal {
  std::string label;
  std::string units;
  double physMin = 0, physMax = 0;
  long long digMin = 0, digMax = 0;
  std::size_t perRecord = 0;
  std::uint64_t offset = 0;  // bytes into a data record
  bool annotations = false;
};

struct EdfHeader {
  bool plus = false;
  bool discontinuous = false;
  std::uint64_t headerBytes = 0;
  std::size_t records = 0;
  double duration = 0;
  std::uint64_t recordBytes = 0;
  std::vector<EdfSignal> signals;
};

class HeaderReader {
 public:
  HeaderReader(const std::string& path, const InputFile& file) : path_(path), file_(file) {}
  bool read(EdfHeader& header, std::string& error);

 private:
  bool bad(std::string_view field, std::string_view value, std::string_view why) {
    error_ = fmt::format("{}: the {} \"{}\" {}", path_, field, value, why);
    return false;
  }
  // The field at `offset` (of the file) and `width`, trimmed, as text.
  bool text(const std::string& bytes, std::uint64_t base, std::size_t offset, std::size_t width,
            std::string& out) {
    std::string_view raw = std::string_view(bytes).substr(offset, width);
    return decodeText(trim(raw), path_, base + offset + (trim(raw).data() - raw.data()), out,
                      error_);
  }
  bool integer(std::string_view field, const std::string& value, long long least, long long most,
               long long& out) {
    if (!parseInteger(value, out)) return bad(field, value, "is not an integer");
    if (out < least || out > most)
      return bad(field, value, fmt::format("is out of its range {}..{}", least, most));
    return true;
  }

  const std::string& path_;
  const InputFile& file_;
  std::string error_;
};

bool HeaderReader::read(EdfHeader& header, std::string& error) {
  auto fail = [&] {
    error = error_;
    return false;
  };
  if (file_.size() < fixedBytes) {
    error = fmt::format("{}: too short for an EDF header ({} bytes, {} at least)", path_,
                        file_.size(), fixedBytes);
    return false;
  }
  std::string fixed(fixedBytes, '\0');
  if (!file_.readAt(0, fixed.size(), fixed.data())) {
    error = fmt::format("{}: cannot read it", path_);
    return false;
  }
  std::string version, patient, recording, reserved, value;
  if (!text(fixed, 0, 0, 8, version) || !text(fixed, 0, 8, 80, patient) ||
      !text(fixed, 0, 88, 80, recording) || !text(fixed, 0, 168, 16, value) ||
      !text(fixed, 0, 192, 44, reserved))
    return fail();
  if (version != "0") {
    bad("version field", version, "is not 0: not an EDF record");
    return fail();
  }
  header.plus = reserved.starts_with("EDF+");
  header.discontinuous = reserved.starts_with("EDF+D");
  long long signals = 0, headerBytes = 0, records = 0;
  if (!text(fixed, 0, 252, 4, value) ||
      !integer("number of signals", value, 1, mostSignals, signals))
    return fail();
  if (!text(fixed, 0, 184, 8, value) || !parseInteger(value, headerBytes) ||
      headerBytes != static_cast<long long>(fixedBytes + signalBytes * signals)) {
    bad("header size", value,
        fmt::format("is not {} for {} signals", 256 * (signals + 1), signals));
    return fail();
  }
  header.headerBytes = static_cast<std::uint64_t>(headerBytes);
  if (!text(fixed, 0, 236, 8, value) || !parseInteger(value, records)) {
    bad("number of data records", value, "is not an integer");
    return fail();
  }
  if (records == -1) {
    bad("number of data records", value,
        "means unknown, which a file may say only while it is being recorded");
    return fail();
  }
  if (records <= 0) {
    bad("number of data records", value, "is not a positive count");
    return fail();
  }
  if (!text(fixed, 0, 244, 8, value) || !parseDouble(value, header.duration) ||
      !(header.duration > 0) || header.duration > mostDuration) {
    bad("duration of a data record", value,
        fmt::format("is not a number of seconds in 0..{:g} (above 0)", mostDuration));
    return fail();
  }
  if (file_.size() < header.headerBytes) {
    error = fmt::format("{}: {} bytes, fewer than its header's {}", path_, file_.size(),
                        header.headerBytes);
    return false;
  }
  auto count = static_cast<std::size_t>(signals);
  std::string table(signalBytes * count, '\0');
  if (!file_.readAt(fixedBytes, table.size(), table.data())) {
    error = fmt::format("{}: cannot read it", path_);
    return false;
  }
  // Each field is one column of the signal table: `width` bytes for every signal.
  auto field = [&](std::size_t before, std::size_t width, std::size_t signal, std::string& out) {
    return text(table, fixedBytes, before * count + width * signal, width, out);
  };
  for (std::size_t i = 0; i < count; ++i) {
    EdfSignal s;
    std::string which = fmt::format("signal {}'s ", i + 1);
    std::string lo, hi;
    long long perRecord = 0;
    if (!field(0, 16, i, s.label) || !field(96, 8, i, s.units) || !field(104, 8, i, lo) ||
        !field(112, 8, i, hi))
      return fail();
    if (!parseDouble(lo, s.physMin) || !parseDouble(hi, s.physMax) || s.physMin == s.physMax) {
      bad(which + "physical range", fmt::format("{} to {}", lo, hi),
          "is not two different numbers");
      return fail();
    }
    if (!field(120, 8, i, lo) || !field(128, 8, i, hi)) return fail();
    if (!parseInteger(lo, s.digMin) || !parseInteger(hi, s.digMax) || s.digMin < -32768 ||
        s.digMax > 32767 || s.digMin >= s.digMax) {
      bad(which + "digital range", fmt::format("{} to {}", lo, hi),
          "is not a range within -32768..32767");
      return fail();
    }
    if (!field(216, 8, i, value) ||
        !integer(which + "samples a data record", value, 0, mostPerRecord, perRecord))
      return fail();
    s.perRecord = static_cast<std::size_t>(perRecord);
    s.offset = header.recordBytes;
    s.annotations = s.label == "EDF Annotations";
    header.recordBytes += 2 * s.perRecord;
    header.signals.push_back(std::move(s));
  }
  if (header.recordBytes == 0) {
    error = fmt::format("{}: its data records hold no samples", path_);
    return false;
  }
  std::uint64_t data = file_.size() - header.headerBytes;
  std::uint64_t whole = data / header.recordBytes;
  if (whole != static_cast<std::uint64_t>(records) || data % header.recordBytes != 0) {
    error = fmt::format(
        "{}: the header's number of data records is {}, the file's size gives {}{} ({} bytes "
        "after the header, {} a data record){}",
        path_, records, whole, data % header.recordBytes ? " and a part" : "", data,
        header.recordBytes,
        whole < static_cast<std::uint64_t>(records) ? ": the file is cut short" : "");
    return false;
  }
  header.records = static_cast<std::size_t>(records);
  return true;
}

// The onset, in seconds, an EDF+ data record's first annotation gives it ("+12.5\x14\x14").
std::optional<double> onsetOf(std::string_view tal) {
  std::size_t end = tal.find_first_of("\x14\x15");
  if (end == std::string_view::npos || end < 2 || (tal[0] != '+' && tal[0] != '-'))
    return std::nullopt;
  double onset = 0;
  if (!parseDouble(tal.substr(0, end), onset)) return std::nullopt;
  return onset;
}

// The onsets, in seconds, of every data record of an EDF+D file, read from each data
// record's annotations: one read a data record, so a long file read a window at a time
// keeps them (below) rather than read them again for each window.
bool readOnsets(const std::string& path, const InputFile& file, const EdfHeader& header,
                const EdfSignal& notes, std::vector<double>& onsets, std::string& error) {
  onsets.clear();
  onsets.reserve(header.records);
  std::string tal(2 * notes.perRecord, '\0');
  for (std::size_t r = 0; r < header.records; ++r) {
    std::uint64_t at = header.headerBytes + r * header.recordBytes + notes.offset;
    std::optional<double> onset;
    if (file.readAt(at, tal.size(), tal.data())) onset = onsetOf(tal);
    if (!onset) {
      error = fmt::format(
          "{}: data record {} of an EDF+D record does not begin with its onset (\"+SECONDS\")",
          path, r);
      return false;
    }
    onsets.push_back(*onset);
  }
  return true;
}

// The onsets of the EDF+D files read last, by the file's identity (a changed file is read
// again). A few, for the records read at once on parallel workers. A file changed in the
// last seconds is not kept: its time stamps are too coarse (a clock tick, two seconds on
// some file systems) to tell it from a rewrite of the same size a moment later.
class OnsetCache {
 public:
  static bool settled(const InputFile& file) {
    constexpr double coarsest = 2.0;  // seconds a time stamp may lag its change
    const auto now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return file.changed() < now - coarsest;
  }
  std::shared_ptr<const std::vector<double>> find(const std::string& identity) {
    const std::lock_guard hold(lock_);
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->first != identity) continue;
      std::rotate(kept_.begin(), it, it + 1);  // the most recent first
      return kept_.front().second;
    }
    return nullptr;
  }
  void keep(const std::string& identity, std::shared_ptr<const std::vector<double>> onsets) {
    const std::lock_guard hold(lock_);
    // Two workers may have read the same file at once: one entry for it.
    std::erase_if(kept_, [&](const auto& entry) { return entry.first == identity; });
    if (kept_.size() == mostKept) kept_.pop_back();
    kept_.insert(kept_.begin(), {identity, std::move(onsets)});
  }

 private:
  static constexpr std::size_t mostKept = 32;
  std::mutex lock_;
  std::vector<std::pair<std::string, std::shared_ptr<const std::vector<double>>>> kept_;
};

OnsetCache& onsetCache() {
  static OnsetCache cache;
  return cache;
}

// Where each data record's samples of a signal start in the record's time line: end to
// end, or, for EDF+D, at the onset its annotations give.
bool recordStarts(const std::string& path, const InputFile& file, const EdfHeader& header,
                  const EdfSignal& signal, std::vector<std::size_t>& starts, std::size_t& length,
                  std::string& error) {
  starts.clear();
  starts.reserve(header.records);
  const EdfSignal* notes = nullptr;
  for (const EdfSignal& s : header.signals)
    if (s.annotations && s.perRecord > 0) {
      notes = &s;
      break;
    }
  if (!header.discontinuous || !notes) {
    for (std::size_t r = 0; r < header.records; ++r) starts.push_back(r * signal.perRecord);
    length = header.records * signal.perRecord;
    return true;
  }
  std::shared_ptr<const std::vector<double>> onsets = onsetCache().find(file.identity());
  if (!onsets) {
    auto read = std::make_shared<std::vector<double>>();
    if (!readOnsets(path, file, header, *notes, *read, error)) return false;
    if (OnsetCache::settled(file)) onsetCache().keep(file.identity(), read);
    onsets = std::move(read);
  }
  double rate = static_cast<double>(signal.perRecord) / header.duration;
  std::size_t next = 0;
  // Gaps may add at most twice the stored samples and 2^24 more, and at most mostGapSeconds.
  const double stored = static_cast<double>(header.records * signal.perRecord);
  const double most = stored + std::min(mostGapSeconds * rate, 2 * stored + 16777216.0);
  const double first = onsets->empty() ? 0 : onsets->front();
  for (std::size_t r = 0; r < onsets->size(); ++r) {
    const double onset = (*onsets)[r];
    double sample = std::round((onset - first) * rate);
    if (!(sample >= static_cast<double>(next)) || sample > most) {
      error =
          fmt::format("{}: data record {} starts {} s into the record, {}", path, r, onset - first,
                      sample > most ? std::string("after gaps longer than the recording could hold")
                                    : "before the one ahead of it ends");
      return false;
    }
    starts.push_back(static_cast<std::size_t>(sample));
    next = starts.back() + signal.perRecord;
  }
  length = next;
  return true;
}

bool openEdf(const std::string& path, InputFile& file, EdfHeader& header, std::string& error) {
  std::string why;
  if (!file.open(path, why)) {
    error = fmt::format("{}: cannot open: {}", path, why);
    return false;
  }
  return HeaderReader(path, file).read(header, error);
}

// The signals a user can pick: all but EDF+'s annotations.
std::vector<std::size_t> signalIndices(const EdfHeader& header) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < header.signals.size(); ++i)
    if (!header.signals[i].annotations) out.push_back(i);
  return out;
}

}  // namespace

Result readEdf(const std::string& path, const Options& options, std::vector<double> room) {
  std::string why;
  InputFile file;
  EdfHeader header;
  if (!openEdf(path, file, header, why)) return failure(why);
  std::vector<std::size_t> indices = signalIndices(header);
  std::vector<std::string> names;
  names.reserve(indices.size());
  for (std::size_t k : indices) names.push_back(header.signals[k].label);
  std::optional<std::size_t> picked = pickChannel(options.channel, names, path, why);
  if (!picked) return failure(why);
  const EdfSignal& signal = header.signals[indices[*picked]];
  std::string label = channelLabel(*picked, signal.label);
  if (signal.perRecord == 0)
    return failure(fmt::format("{}: no samples in channel {}", path, label));

  std::vector<std::size_t> starts;
  std::size_t length = 0;
  if (!recordStarts(path, file, header, signal, starts, length, why)) return failure(why);
  std::optional<Window> w = window(options, length, path, why);
  if (!w) return failure(why);

  Record record;
  record.format = header.plus ? "edf+" : "edf";
  record.channelName = signal.label;
  record.units = signal.units;
  record.frequencyHz = static_cast<double>(signal.perRecord) / header.duration;
  record.bitsPerSample = 16;
  record.firstSample = w->first;
  record.samples = std::move(room);
  record.samples.assign(w->end - w->first, std::numeric_limits<double>::quiet_NaN());
  const double scale =
      (signal.physMax - signal.physMin) / static_cast<double>(signal.digMax - signal.digMin);
  std::string bytes(2 * signal.perRecord, '\0');
  // The data records the window overlaps: starts are in order.
  auto firstRecord = std::upper_bound(starts.begin(), starts.end(), w->first);
  std::size_t r = firstRecord == starts.begin()
                      ? 0
                      : static_cast<std::size_t>(firstRecord - starts.begin()) - 1;
  for (; r < header.records && starts[r] < w->end; ++r) {
    if (starts[r] + signal.perRecord <= w->first) continue;
    std::uint64_t at = header.headerBytes + r * header.recordBytes + signal.offset;
    if (!file.readAt(at, bytes.size(), bytes.data()))
      return failure(fmt::format("{}: cannot read data record {}", path, r));
    for (std::size_t i = 0; i < signal.perRecord; ++i) {
      std::size_t sample = starts[r] + i;
      if (sample < w->first || sample >= w->end) continue;
      auto digital = static_cast<int16_t>(
          static_cast<uint16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
      record.samples[sample - w->first] =
          signal.physMin +
          (static_cast<double>(digital) - static_cast<double>(signal.digMin)) * scale;
    }
  }
  return finish(std::move(record), path, label, options.allowNonfinite);
}

Channels edfChannels(const std::string& path) {
  Channels out;
  InputFile file;
  EdfHeader header;
  if (!openEdf(path, file, header, out.error)) return out;
  for (std::size_t k : signalIndices(header)) {
    const EdfSignal& s = header.signals[k];
    std::vector<std::size_t> starts;
    std::size_t length = 0;
    if (s.perRecord > 0 && !recordStarts(path, file, header, s, starts, length, out.error))
      return out;
    out.signals.push_back(
        {s.label, s.units, static_cast<double>(s.perRecord) / header.duration, 16, length});
  }
  out.ok = true;
  return out;
}

}  // namespace record_file::detail
