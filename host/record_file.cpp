#include "record_file.h"

#include <biosig.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>

namespace record_file {
namespace {

namespace fs = std::filesystem;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool endsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && lower(s.substr(s.size() - suffix.size())) == suffix;
}

std::string_view trim(std::string_view s) {
  const char* blanks = " \t\r\n\f\v";
  std::size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

bool isFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Result failure(std::string message) {
  Result result;
  result.error = std::move(message);
  return result;
}

std::optional<std::string> readBytes(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// How messages name the channel of index `index`: 2 "V5", or 2 alone.
std::string channelLabel(std::size_t index, const std::string& name) {
  return name.empty() ? fmt::format("{}", index + 1) : fmt::format("{} \"{}\"", index + 1, name);
}

// "1 \"MLII\", 2 \"V5\"": what a user can give as the channel.
std::string channelList(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += names[i].empty() ? fmt::format("{} (unnamed)", i + 1) : channelLabel(i, names[i]);
  }
  return out;
}

// The index of the channel `wanted` names: a number from 1, or a name; empty is the first.
std::optional<std::size_t> pickChannel(const std::string& wanted,
                                       const std::vector<std::string>& names,
                                       const std::string& path, std::string& error) {
  if (names.empty()) {
    error = fmt::format("{}: the record has no signals", path);
    return std::nullopt;
  }
  if (wanted.empty()) return 0;
  if (allDigits(wanted)) {
    std::size_t number = std::strtoull(wanted.c_str(), nullptr, 10);
    if (number >= 1 && number <= names.size()) return number - 1;
    error = fmt::format("{}: no channel {} (channels count from 1): the record has {}", path,
                        wanted, channelList(names));
    return std::nullopt;
  }
  auto found = std::find(names.begin(), names.end(), wanted);
  if (found == names.end()) {
    error = fmt::format("{}: no channel named \"{}\": the record has {}", path, wanted,
                        channelList(names));
    return std::nullopt;
  }
  // Two signals of one name (two leads both called "ECG") leave the choice to the number.
  if (std::find(found + 1, names.end(), wanted) != names.end()) {
    error = fmt::format("{}: more than one channel is named \"{}\": give its number ({})", path,
                        wanted, channelList(names));
    return std::nullopt;
  }
  return static_cast<std::size_t>(found - names.begin());
}

std::string nonfiniteHint() {
  return "(--allow-nonfinite takes it)";
}

// The first sample the node cannot hold names the failure; none at all is one too.
Result finish(Record record, const std::string& path, const std::string& channel,
              bool allowNonfinite) {
  if (record.samples.empty())
    return failure(fmt::format("{}: no samples in channel {}", path, channel));
  if (!allowNonfinite) {
    for (std::size_t i = 0; i < record.samples.size(); ++i) {
      if (const char* why = signal_file::nonfinite(record.samples[i]))
        return failure(fmt::format("{}: sample {} of channel {} is {} {}", path, i + 1, channel,
                                   why, nonfiniteHint()));
    }
  }
  Result result;
  result.ok = true;
  result.record = std::move(record);
  return result;
}

// ---- Text and CSV ------------------------------------------------------------------------

Result readText(const std::string& path, const Options& options) {
  signal_file::Options text = options.text;
  text.maxSamples = std::numeric_limits<std::size_t>::max();
  text.allowNonfinite = text.allowNonfinite || options.allowNonfinite;
  if (!options.channel.empty()) {
    if (text.column != 0 || !text.columnName.empty())
      return failure(fmt::format("{}: the channel \"{}\" and a CSV column are both given: give one",
                                 path, options.channel));
    if (allDigits(options.channel)) {
      long long column = std::strtoll(options.channel.c_str(), nullptr, 10);
      text.column = static_cast<int>(std::min<long long>(column, std::numeric_limits<int>::max()));
      if (text.column < 1)
        return failure(
            fmt::format("{}: no channel {}: columns count from 1", path, options.channel));
    } else {
      text.columnName = options.channel;
    }
  }
  signal_file::Result parsed = signal_file::read(path, text);
  if (!parsed.ok) return failure(parsed.error);
  Result result;
  result.ok = true;
  result.record.samples = std::move(parsed.samples);
  result.record.channelName = text.columnName;
  result.record.format = text.column != 0 || !text.columnName.empty() ? "csv" : "text";
  return result;
}

// ---- WFDB --------------------------------------------------------------------------------
// A header (.hea) names the signals and the files that hold them; signals sharing a file
// are interleaved frame by frame, each signal giving its samples-per-frame values.
// Read here rather than through biosig, whose WFDB reader ignores the baseline the header
// gives (a signal with baseline 10 came back offset by 10 ADC units) and aborts on an
// assertion for an uncalibrated (gain 0) signal with a non-zero ADC zero.

struct WfdbSignal {
  std::string file;
  int format = 0;
  std::size_t perFrame = 1;
  long long skew = 0;
  std::size_t byteOffset = 0;
  double gain = 0;
  double baseline = 0;
  std::string units;
  std::string description;
  std::optional<long long> checksum;  // of the signal's samples, modulo 2^16
  long long adcResolution = 0;        // bits; 0 when not given
};

struct WfdbHeader {
  double frequencyHz = 0;
  std::optional<std::size_t> frames;  // absent or 0: as many as the signal file holds
  std::vector<WfdbSignal> signals;
};

// The header's default sampling frequency, gain and units when it gives none.
constexpr double wfdbDefaultFrequency = 250;
constexpr double wfdbDefaultGain = 200;
constexpr const char* wfdbDefaultUnits = "mV";

struct WfdbFormat {
  int code;
  std::size_t bits;  // per sample; 212 packs two 12-bit samples into 3 bytes
};
constexpr WfdbFormat wfdbFormats[] = {{212, 12}, {16, 16}, {61, 16}, {80, 8},
                                      {160, 16}, {24, 24}, {32, 32}};

const WfdbFormat* wfdbFormat(int code) {
  for (const WfdbFormat& f : wfdbFormats)
    if (f.code == code) return &f;
  return nullptr;
}

// Whole samples in `bytes` bytes of a signal file.
std::size_t wfdbSamplesIn(const WfdbFormat& format, std::size_t bytes) {
  if (format.code == 212) return bytes / 3 * 2 + (bytes % 3 >= 2 ? 1 : 0);
  return bytes / (format.bits / 8);
}

// The `index`th sample of the file's sample stream (frames laid end to end).
long long wfdbSample(const WfdbFormat& format, const unsigned char* data, std::size_t index) {
  switch (format.code) {
    case 212: {
      const unsigned char* pair = data + index / 2 * 3;
      unsigned value =
          index % 2 == 0 ? pair[0] | (pair[1] & 0x0fU) << 8 : pair[2] | (pair[1] & 0xf0U) << 4;
      return static_cast<long long>(value) - (value & 0x800U ? 0x1000 : 0);
    }
    case 16: {
      const unsigned char* p = data + index * 2;
      return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
    }
    case 61: {
      const unsigned char* p = data + index * 2;
      return static_cast<int16_t>(static_cast<uint16_t>(p[1] | p[0] << 8));
    }
    case 80:
      return static_cast<long long>(data[index]) - 128;
    case 160: {
      const unsigned char* p = data + index * 2;
      return static_cast<long long>(p[0] | p[1] << 8) - 32768;
    }
    case 24: {
      const unsigned char* p = data + index * 3;
      unsigned long value = p[0] | p[1] << 8 | static_cast<unsigned long>(p[2]) << 16;
      return static_cast<long long>(value) - (value & 0x800000UL ? 0x1000000LL : 0);
    }
    default: {  // 32
      const unsigned char* p = data + index * 4;
      uint32_t value = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
      return static_cast<int32_t>(value);
    }
  }
}

// The value a format keeps for "no sample here": the least it can hold.
long long wfdbInvalid(const WfdbFormat& format) {
  return -(1LL << (format.bits - 1));
}

bool parseDouble(std::string_view token, double& value) {
  std::string text(token);
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  return !text.empty() && end == text.c_str() + text.size() && errno != ERANGE;
}

bool parseInteger(std::string_view token, long long& value) {
  std::string text(token);
  char* end = nullptr;
  errno = 0;
  value = std::strtoll(text.c_str(), &end, 10);
  return !text.empty() && end == text.c_str() + text.size() && errno != ERANGE;
}

std::vector<std::string_view> words(std::string_view line, std::size_t most,
                                    std::string_view& rest) {
  std::vector<std::string_view> out;
  const char* blanks = " \t\r";
  std::size_t pos = 0;
  while (out.size() < most) {
    std::size_t start = line.find_first_not_of(blanks, pos);
    if (start == std::string_view::npos) {
      pos = line.size();
      break;
    }
    std::size_t end = std::min(line.find_first_of(blanks, start), line.size());
    out.push_back(line.substr(start, end - start));
    pos = end;
  }
  rest = trim(line.substr(pos));
  return out;
}

// "212", "16x2", "16:3", "212+512", "16x4:1+24".
bool parseFormatField(std::string_view field, WfdbSignal& signal) {
  long long number = 0;
  std::size_t end = field.find_first_of("x:+");
  if (!parseInteger(field.substr(0, end), number)) return false;
  signal.format = static_cast<int>(number);
  while (end != std::string_view::npos) {
    char what = field[end];
    std::size_t next = field.find_first_of("x:+", end + 1);
    std::string_view value = field.substr(
        end + 1, next == std::string_view::npos ? std::string_view::npos : next - end - 1);
    if (!parseInteger(value, number)) return false;
    if (what == 'x') {
      // A frame far beyond any recording's is a broken header, not a signal.
      if (number < 1 || number > 1 << 20) return false;
      signal.perFrame = static_cast<std::size_t>(number);
    } else if (what == ':') {
      signal.skew = number;
    } else {
      if (number < 0) return false;
      signal.byteOffset = static_cast<std::size_t>(number);
    }
    end = next;
  }
  return true;
}

// "200", "200/mV", "200(1024)/mV", "0": the gain, the baseline and the units.
bool parseGainField(std::string_view field, WfdbSignal& signal, bool& baselineGiven) {
  std::size_t end = field.find_first_of("(/");
  if (!parseDouble(field.substr(0, end), signal.gain) || signal.gain < 0) return false;
  if (end != std::string_view::npos && field[end] == '(') {
    std::size_t close = field.find(')', end);
    if (close == std::string_view::npos) return false;
    long long baseline = 0;
    if (!parseInteger(field.substr(end + 1, close - end - 1), baseline)) return false;
    signal.baseline = static_cast<double>(baseline);
    baselineGiven = true;
    end = close + 1;
    if (end < field.size() && field[end] != '/') return false;
    if (end >= field.size()) end = std::string_view::npos;
  }
  if (end != std::string_view::npos) signal.units = std::string(field.substr(end + 1));
  return true;
}

bool parseWfdbHeader(std::string_view text, const std::string& path, WfdbHeader& header,
                     std::string& error) {
  std::size_t pos = 0;
  std::size_t lineNo = 0;
  std::size_t signalCount = 0;
  bool recordLine = false;
  while (pos < text.size() && (!recordLine || header.signals.size() < signalCount)) {
    std::size_t eol = std::min(text.find('\n', pos), text.size());
    std::string_view line = trim(text.substr(pos, eol - pos));
    pos = eol + 1;
    ++lineNo;
    if (line.empty() || line.front() == '#') continue;
    auto bad = [&](std::string_view what) {
      error = fmt::format("{}:{}: {}: \"{}\"", path, lineNo, what, line);
      return false;
    };
    std::string_view rest;
    if (!recordLine) {
      recordLine = true;
      std::vector<std::string_view> w = words(line, 4, rest);
      if (w[0].find('/') != std::string_view::npos)
        return bad("a record of several segments, which is not read: give one segment's header");
      long long count = 0;
      if (w.size() < 2 || !parseInteger(w[1], count) || count < 0)
        return bad("no number of signals in the record line");
      if (count == 0) return bad("the record has no signals");
      signalCount = static_cast<std::size_t>(count);
      header.frequencyHz = wfdbDefaultFrequency;
      if (w.size() >= 3 && (!parseDouble(w[2].substr(0, w[2].find('/')), header.frequencyHz) ||
                            !(header.frequencyHz > 0)))
        return bad("the sampling frequency is not a positive number");
      long long frames = 0;
      if (w.size() >= 4) {
        if (!parseInteger(w[3], frames) || frames < 0)
          return bad("the number of samples is not a count");
        if (frames > 0) header.frames = static_cast<std::size_t>(frames);
      }
      continue;
    }
    WfdbSignal signal;
    std::vector<std::string_view> w = words(line, 8, rest);
    signal.description = std::string(rest);
    if (w.size() < 2 || !parseFormatField(w[1], signal))
      return bad("no signal format (such as 212 or 16) after the file name");
    signal.file = std::string(w[0]);
    bool baselineGiven = false;
    if (w.size() >= 3 && !parseGainField(w[2], signal, baselineGiven))
      return bad("the gain is not of the form GAIN[(BASELINE)][/UNITS]");
    if (w.size() >= 4 && !parseInteger(w[3], signal.adcResolution))
      return bad("the ADC resolution is not an integer");
    long long adcZero = 0;
    if (w.size() >= 5 && !parseInteger(w[4], adcZero)) return bad("the ADC zero is not an integer");
    long long checksum = 0;
    if (w.size() >= 7) {
      if (!parseInteger(w[6], checksum)) return bad("the checksum is not an integer");
      signal.checksum = checksum;
    }
    // Without a baseline of its own, a signal's zero is the ADC zero.
    if (!baselineGiven) signal.baseline = static_cast<double>(adcZero);
    // Gain 0 marks an uncalibrated signal; it reads with the default gain.
    if (signal.gain == 0) signal.gain = wfdbDefaultGain;
    if (signal.units.empty()) signal.units = wfdbDefaultUnits;
    header.signals.push_back(std::move(signal));
  }
  if (!recordLine) {
    error = fmt::format("{}: no record line: not a WFDB header", path);
    return false;
  }
  if (header.signals.size() < signalCount) {
    error = fmt::format("{}: the record line gives {} signals, the header describes {}", path,
                        signalCount, header.signals.size());
    return false;
  }
  return true;
}

Result readWfdb(const std::string& headerPath, const Options& options) {
  std::string why;
  std::optional<std::string> headerText = readBytes(headerPath, why);
  if (!headerText) return failure(fmt::format("{}: cannot open: {}", headerPath, why));
  WfdbHeader header;
  if (!parseWfdbHeader(*headerText, headerPath, header, why)) return failure(why);

  std::vector<std::string> names;
  for (const WfdbSignal& s : header.signals) names.push_back(s.description);
  std::optional<std::size_t> picked = pickChannel(options.channel, names, headerPath, why);
  if (!picked) return failure(why);
  const WfdbSignal& chosen = header.signals[*picked];

  const WfdbFormat* format = wfdbFormat(chosen.format);
  if (!format) {
    std::string known;
    for (const WfdbFormat& f : wfdbFormats)
      known += fmt::format("{}{}", known.empty() ? "" : ", ", f.code);
    return failure(
        fmt::format("{}: signal {} is in format {}, which is not read (formats read: {})",
                    headerPath, *picked + 1, chosen.format, known));
  }
  if (chosen.skew != 0)
    return failure(fmt::format("{}: signal {} has a skew of {} samples, which is not read",
                               headerPath, *picked + 1, chosen.skew));
  if (chosen.file == "-" || chosen.file == "~")
    return failure(fmt::format("{}: signal {} is not in a file (\"{}\")", headerPath, *picked + 1,
                               chosen.file));

  // The frame of the chosen signal's file: its signals in header order.
  std::size_t frameSize = 0;
  std::size_t offsetInFrame = 0;
  for (std::size_t i = 0; i < header.signals.size(); ++i) {
    const WfdbSignal& s = header.signals[i];
    if (s.file != chosen.file) continue;
    if (s.format != chosen.format)
      return failure(fmt::format("{}: signals {} and {} share the file {} in formats {} and {}",
                                 headerPath, *picked + 1, i + 1, s.file, chosen.format, s.format));
    if (i == *picked) offsetInFrame = frameSize;
    frameSize += s.perFrame;
  }

  fs::path dataPath = fs::path(headerPath).parent_path() / chosen.file;
  std::optional<std::string> data = readBytes(dataPath.string(), why);
  if (!data)
    return failure(fmt::format("{}: its signal file {} cannot be opened: {}", headerPath,
                               dataPath.string(), why));
  if (chosen.byteOffset > data->size())
    return failure(fmt::format("{}: {} bytes, fewer than the {} to skip before the samples",
                               dataPath.string(), data->size(), chosen.byteOffset));
  std::size_t available = wfdbSamplesIn(*format, data->size() - chosen.byteOffset) / frameSize;
  std::size_t frames = header.frames.value_or(available);
  if (frames > available)
    return failure(fmt::format(
        "{}: holds {} samples of signal {}, the header {} gives {}: the file is cut short",
        dataPath.string(), available * chosen.perFrame, *picked + 1, headerPath,
        frames * chosen.perFrame));

  Record record;
  record.format = fmt::format("wfdb-{}", chosen.format);
  record.bitsPerSample = chosen.adcResolution > 0 ? static_cast<int>(chosen.adcResolution)
                                                  : static_cast<int>(format->bits);
  record.frequencyHz = header.frequencyHz * static_cast<double>(chosen.perFrame);
  record.units = chosen.units;
  record.channelName = chosen.description;
  record.samples.reserve(frames * chosen.perFrame);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data->data() + chosen.byteOffset);
  std::optional<std::size_t> firstMissing;
  uint64_t sum = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t k = 0; k < chosen.perFrame; ++k) {
      long long adc = wfdbSample(*format, bytes, f * frameSize + offsetInFrame + k);
      sum += static_cast<uint64_t>(adc);
      if (adc == wfdbInvalid(*format)) {
        if (!firstMissing) firstMissing = record.samples.size();
        record.samples.push_back(std::numeric_limits<double>::quiet_NaN());
      } else {
        record.samples.push_back((static_cast<double>(adc) - chosen.baseline) / chosen.gain);
      }
    }
  }
  // The header's checksum tells a signal file read in the wrong format, or damaged, from
  // the samples its writer stored.
  if (chosen.checksum && (sum & 0xffffU) != (static_cast<uint64_t>(*chosen.checksum) & 0xffffU))
    return failure(fmt::format(
        "{}: the samples of signal {} do not add up to the header's checksum {} (they give {}): "
        "the signal file is damaged or not in format {}",
        dataPath.string(), *picked + 1, *chosen.checksum,
        static_cast<int16_t>(static_cast<uint16_t>(sum & 0xffffU)), chosen.format));
  if (firstMissing && !options.allowNonfinite)
    return failure(fmt::format(
        "{}: sample {} of signal {} is {}, the format's mark of a missing sample {}",
        dataPath.string(), *firstMissing + 1, *picked + 1, wfdbInvalid(*format), nonfiniteHint()));
  return finish(std::move(record), headerPath, channelLabel(*picked, chosen.description),
                options.allowNonfinite);
}

// ---- EDF and EDF+ ------------------------------------------------------------------------
// Through biosig, which reads both and keeps the annotation signal of EDF+ out of the
// channels. Its calibration gives the physical values.

struct BiosigClose {
  void operator()(HDRTYPE* hdr) const {
    sclose(hdr);
    destructHDR(hdr);
  }
};

std::string biosigError(HDRTYPE* hdr) {
  char* message = biosig_get_errormsg(hdr);
  std::string text = message ? std::string(trim(message)) : "unknown error";
  std::free(message);
  return text;
}

// Rows biosig spreads a slower channel over (it repeats each sample to the fastest
// channel's rate); each run must be one value repeated, or the samples are not ours.
bool sameValues(const double* first, std::size_t count) {
  for (std::size_t i = 1; i < count; ++i) {
    bool bothNan = std::isnan(first[i]) && std::isnan(first[0]);
    if (!bothNan && first[i] != first[0]) return false;
  }
  return true;
}

// The header's fields as the EDF layout places them, checked before the library sees
// them: it trusts them, and reads out of bounds on a header whose sizes disagree.
struct EdfLayout {
  bool plus = false;
  bool discontinuous = false;
  std::vector<std::string> units;  // as the header writes them, one a signal
};

// "02-AUG-1951": digits, letters, digits.
bool isEdfPlusDate(std::string_view date) {
  auto run = [&](std::size_t& pos, int (*is)(int)) {
    std::size_t start = pos;
    while (pos < date.size() && is(static_cast<unsigned char>(date[pos]))) ++pos;
    return pos > start;
  };
  std::size_t pos = 0;
  return run(pos, isdigit) && pos < date.size() && date[pos++] == '-' && run(pos, isalpha) &&
         pos < date.size() && date[pos++] == '-' && run(pos, isdigit) && pos == date.size();
}

bool checkEdfLayout(const std::string& path, EdfLayout& layout, std::string& error) {
  constexpr std::size_t fixedBytes = 256;
  constexpr std::size_t signalBytes = 256;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = fmt::format("{}: cannot open: {}", path, std::strerror(errno));
    return false;
  }
  std::error_code ec;
  std::uintmax_t size = fs::file_size(path, ec);
  std::string fixed(fixedBytes, '\0');
  if (ec || size < fixedBytes || !in.read(fixed.data(), fixedBytes)) {
    error = fmt::format("{}: too short for an EDF header ({} bytes, {} at least)", path,
                        ec ? 0 : size, fixedBytes);
    return false;
  }
  auto at = [](const std::string& h, std::size_t offset, std::size_t width) {
    return trim(std::string_view(h).substr(offset, width));
  };
  auto bad = [&](std::string_view what, std::string_view value) {
    error = fmt::format("{}: not an EDF record: {} \"{}\"", path, what, value);
    return false;
  };
  // The header is text; a control character in it (a zero byte, a tab) splits the
  // library's reading of its fields into fewer than it counts on.
  auto controlAt = [](const std::string& h) {
    return std::find_if(h.begin(), h.end(), [](char c) {
      return static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) == 127;
    });
  };
  if (auto c = controlAt(fixed); c != fixed.end()) {
    error = fmt::format("{}: not an EDF record: header byte {} is a control character", path,
                        c - fixed.begin());
    return false;
  }
  if (at(fixed, 0, 8) != "0") return bad("the version field is", at(fixed, 0, 8));
  // An EDF+ recording field gives its start date after "Startdate"; the library reads the
  // date's three parts without looking and crashes on a field without them.
  std::string_view recording = at(fixed, 88, 80);
  if (recording.substr(0, 9) == "Startdate") {
    std::string_view rest;
    std::vector<std::string_view> subfields = words(recording.substr(9), 1, rest);
    std::string_view date = subfields.empty() ? std::string_view{} : subfields[0];
    if (date != "X" && !isEdfPlusDate(date))
      return bad("the recording's start date is not X nor of the form dd-MMM-yyyy:", date);
  }
  std::string_view reserved = at(fixed, 192, 44);
  layout.plus = reserved.substr(0, 4) == "EDF+";
  layout.discontinuous = reserved.substr(0, 5) == "EDF+D";
  // EDF+ gives the patient as code, sex, birth date and name; the library reads them in
  // turn and crashes on a field of two.
  if (layout.plus) {
    std::string_view rest;
    std::size_t subfields = words(at(fixed, 8, 80), 4, rest).size();
    if (subfields < 4)
      return bad(fmt::format("EDF+ gives the patient as 4 subfields (code sex birthdate name), "
                             "this header {}:",
                             subfields),
                 at(fixed, 8, 80));
  }
  long long signals = 0;
  long long headerBytes = 0;
  long long records = 0;
  double duration = 0;
  if (!parseInteger(at(fixed, 252, 4), signals) || signals < 1)
    return bad("the number of signals is", at(fixed, 252, 4));
  if (!parseInteger(at(fixed, 184, 8), headerBytes) ||
      headerBytes != static_cast<long long>(fixedBytes + signalBytes * signals))
    return bad(fmt::format("for {} signals, the header's size is", signals), at(fixed, 184, 8));
  if (!parseInteger(at(fixed, 236, 8), records) || records < 0)
    return bad("the number of data records is", at(fixed, 236, 8));
  if (!parseDouble(at(fixed, 244, 8), duration) || !(duration >= 0))
    return bad("a data record's duration is", at(fixed, 244, 8));
  if (size < static_cast<std::uintmax_t>(headerBytes)) {
    error = fmt::format("{}: {} bytes, fewer than its header's {}", path, size, headerBytes);
    return false;
  }
  auto count = static_cast<std::size_t>(signals);
  std::string table(signalBytes * count, '\0');
  in.read(table.data(), static_cast<std::streamsize>(table.size()));
  if (auto c = controlAt(table); c != table.end()) {
    error = fmt::format("{}: not an EDF record: header byte {} is a control character", path,
                        fixedBytes + static_cast<std::size_t>(c - table.begin()));
    return false;
  }
  // Each field is one column of the signal table: `width` bytes for every signal.
  auto field = [&](std::size_t before, std::size_t width, std::size_t signal) {
    return at(table, before * count + width * signal, width);
  };
  std::uintmax_t recordBytes = 0;
  std::vector<std::pair<std::uintmax_t, std::uintmax_t>> annotationEnds;  // offset, signal
  for (std::size_t i = 0; i < count; ++i) {
    double physMin = 0;
    double physMax = 0;
    long long digMin = 0;
    long long digMax = 0;
    long long perRecord = 0;
    std::string which = fmt::format("signal {}", i + 1);
    if (!parseDouble(field(104, 8, i), physMin) || !parseDouble(field(112, 8, i), physMax) ||
        physMin == physMax)
      return bad(which + "'s physical range is",
                 fmt::format("{} to {}", field(104, 8, i), field(112, 8, i)));
    if (!parseInteger(field(120, 8, i), digMin) || !parseInteger(field(128, 8, i), digMax) ||
        digMin < -32768 || digMax > 32767 || digMin >= digMax)
      return bad(which + "'s digital range is",
                 fmt::format("{} to {}", field(120, 8, i), field(128, 8, i)));
    if (!parseInteger(field(216, 8, i), perRecord) || perRecord < 0 || perRecord > 1 << 24)
      return bad(which + "'s samples a data record are", field(216, 8, i));
    recordBytes += 2 * static_cast<std::uintmax_t>(perRecord);
    layout.units.emplace_back(field(96, 8, i));
    if (field(0, 16, i) == "EDF Annotations" && perRecord > 0)
      annotationEnds.emplace_back(recordBytes - 1, i + 1);
  }
  std::uintmax_t whole = recordBytes ? (size - headerBytes) / recordBytes : 0;
  if (whole < static_cast<std::uintmax_t>(records)) {
    error = fmt::format("{}: holds {} data records, its header gives {}: the file is cut short",
                        path, whole, records);
    return false;
  }
  // The library reads the notes of an annotation signal as text ended by a zero byte; each
  // data record's notes must end in one (unused bytes are zero), or it reads past them.
  for (long long r = 0; r < records; ++r) {
    for (const auto& [end, signal] : annotationEnds) {
      char last = 1;
      in.seekg(static_cast<std::streamoff>(static_cast<std::uintmax_t>(headerBytes) +
                                           static_cast<std::uintmax_t>(r) * recordBytes + end));
      if (!in.get(last) || last != 0) {
        error = fmt::format(
            "{}: not an EDF+ record: the annotations of signal {} in data record {} do not end "
            "in a zero byte",
            path, signal, r + 1);
        return false;
      }
    }
  }
  return true;
}

Result readEdf(const std::string& path, const Options& options) {
  std::string why;
  EdfLayout layout;
  if (!checkEdfLayout(path, layout, why)) return failure(why);
  // Discontinuous records have gaps in time the samples would hide.
  if (layout.discontinuous)
    return failure(fmt::format(
        "{}: a discontinuous EDF+ record (EDF+D), which is not read: its gaps would be joined",
        path));
  bool plus = layout.plus;

  std::unique_ptr<HDRTYPE, BiosigClose> hdr(sopen(path.c_str(), "r", nullptr));
  if (!hdr) return failure(fmt::format("{}: the EDF reader cannot open it", path));
  if (biosig_check_error(hdr.get()))
    return failure(fmt::format("{}: not a readable EDF record: {}", path, biosigError(hdr.get())));
  if (biosig_get_filetype(hdr.get()) != EDF)
    return failure(fmt::format("{}: not an EDF record (the file is of another format)", path));

  // Channels the reader turned off from the start are EDF+ annotations, not signals.
  std::vector<std::size_t> signalIndex;
  std::vector<std::string> names;
  for (std::size_t k = 0; k < hdr->NS; ++k) {
    if (!hdr->CHANNEL[k].OnOff) continue;
    signalIndex.push_back(k);
    names.emplace_back(trim(hdr->CHANNEL[k].Label));
  }
  std::optional<std::size_t> picked = pickChannel(options.channel, names, path, why);
  if (!picked) return failure(why);
  std::size_t k = signalIndex[*picked];
  for (std::size_t i = 0; i < hdr->NS; ++i) hdr->CHANNEL[i].OnOff = i == k ? 1 : 0;
  // Physical values, every stored value as stored.
  biosig_reset_flag(hdr.get(), BIOSIG_FLAG_UCAL | BIOSIG_FLAG_OVERFLOWDETECTION);

  const CHANNEL_TYPE& channel = hdr->CHANNEL[k];
  Record record;
  record.format = plus ? "edf+" : "edf";
  record.bitsPerSample = 16;
  record.channelName = names[*picked];
  if (hdr->NRec <= 0 || channel.SPR == 0)
    return failure(
        fmt::format("{}: no samples in channel {}", path, channelLabel(*picked, names[*picked])));
  if (hdr->SPR % channel.SPR != 0)
    return failure(fmt::format(
        "{}: channel \"{}\" has {} samples a data record, which does not divide the {} of the "
        "fastest channel the reader gives",
        path, record.channelName, channel.SPR, hdr->SPR));
  // All data records in one read: asked for records from a later start, this library
  // gives wrong values (and crashes when that is its first read).
  auto recordsWanted = static_cast<std::size_t>(hdr->NRec);
  std::size_t recordsRead = sread(nullptr, 0, recordsWanted, hdr.get());
  if (biosig_check_error(hdr.get()))
    return failure(fmt::format("{}: reading the samples: {}", path, biosigError(hdr.get())));
  if (recordsRead != recordsWanted)
    return failure(
        fmt::format("{}: holds {} data records, its header gives {}: the file is cut short", path,
                    recordsRead, recordsWanted));
  biosig_data_type* data = nullptr;
  std::size_t rows = 0;
  std::size_t columns = 0;
  biosig_get_datablock(hdr.get(), &data, &rows, &columns);
  if (!data || columns != 1 || rows != recordsWanted * hdr->SPR)
    return failure(fmt::format(
        "{}: the reader gave {} x {} values for {} records of {} samples of one channel", path,
        rows, columns, recordsWanted, hdr->SPR));
  std::size_t step = hdr->SPR / channel.SPR;
  record.samples.reserve(rows / step);
  for (std::size_t row = 0; row < rows; row += step) {
    if (!sameValues(data + row, step))
      return failure(fmt::format("{}: the reader spread channel \"{}\" unevenly at sample {}", path,
                                 record.channelName, row / step + 1));
    record.samples.push_back(data[row]);
  }
  double frequency =
      hdr->SampleRate * static_cast<double>(channel.SPR) / static_cast<double>(hdr->SPR);
  record.frequencyHz = std::isfinite(frequency) && frequency > 0 ? frequency : 0;
  // The header's own text: the library's table of units names those it lacks "?".
  if (k < layout.units.size()) record.units = layout.units[k];
  return finish(std::move(record), path, channelLabel(*picked, names[*picked]),
                options.allowNonfinite);
}

}  // namespace

Result read(const std::string& path, const Options& options) {
  if (endsWith(path, ".hea")) return readWfdb(path, options);
  if (endsWith(path, ".edf") || endsWith(path, ".rec")) return readEdf(path, options);
  if (isFile(path + ".hea")) return readWfdb(path + ".hea", options);
  // The signal file of a record named like its header.
  if (endsWith(path, ".dat")) {
    std::string header = path.substr(0, path.size() - 4) + ".hea";
    if (isFile(header)) return readWfdb(header, options);
  }
  return readText(path, options);
}

}  // namespace record_file
