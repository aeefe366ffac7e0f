#include "common.h"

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

namespace record_file::detail {

namespace fs = std::filesystem;

namespace {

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

}  // namespace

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

}  // namespace record_file::detail
