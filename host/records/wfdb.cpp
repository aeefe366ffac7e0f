#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common.h"

namespace record_file::detail {

namespace {

namespace fs = std::filesystem;

// A header (.hea) names the signals and the files that hold them; signals sharing a file
// are interleaved frame by frame, each signal giving its samples-per-frame values.
// Read here rather than through biosig, whose WFDB reader ignores the baseline the header
// gives (a signal with baseline 10 came back offset by 10 ADC units) and aborts on an
// assertion for an uncalibrated (gain 0) signal with a non-zero ADC zero.
//
// Every field is checked for form and range before a sample is read: a header is
// untrusted input, and a gain of "inf" or a frame of a billion samples is a broken file,
// not a signal.

struct WfdbSignal {
  std::string file;
  int format = 0;
  std::size_t perFrame = 1;
  long long skew = 0;
  std::uint64_t byteOffset = 0;
  double gain = 0;
  bool uncalibrated = false;
  double baseline = 0;
  int resolution = 0;  // 0: the format's bits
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

// Bounds past which a field is a broken header rather than a recording.
constexpr std::size_t mostSignals = 4096;
constexpr double mostFrequencyHz = 1e9;
constexpr double mostGain = 1e12;
constexpr long long mostPerFrame = 1 << 20;
constexpr std::size_t mostFrameSamples = std::size_t{1} << 24;
constexpr long long mostSkew = 1 << 30;
constexpr long long mostBaseline = 1LL << 31;
constexpr std::uint64_t mostHeaderBytes = 16U << 20;
constexpr long long mostFrames = 1LL << 48;

struct WfdbFormat {
  int code;
  int bits;  // per sample; 212 packs two 12-bit samples into 3 bytes
};
constexpr WfdbFormat wfdbFormats[] = {{212, 12}, {16, 16}, {61, 16}, {80, 8},
                                      {160, 16}, {24, 24}, {32, 32}};

const WfdbFormat* wfdbFormat(int code) {
  for (const WfdbFormat& f : wfdbFormats)
    if (f.code == code) return &f;
  return nullptr;
}

// The byte where sample `index` of the file's stream starts (212: its pair's start).
std::uint64_t wfdbByteOf(const WfdbFormat& format, std::uint64_t index) {
  if (format.code == 212) return index / 2 * 3;
  return index * static_cast<std::uint64_t>(format.bits / 8);
}

// The bytes the first `count` samples of the stream take.
std::uint64_t wfdbBytesFor(const WfdbFormat& format, std::uint64_t count) {
  if (format.code == 212) return count / 2 * 3 + (count % 2 ? 2 : 0);
  return wfdbByteOf(format, count);
}

// Whole samples in `bytes` bytes of a signal file.
std::uint64_t wfdbSamplesIn(const WfdbFormat& format, std::uint64_t bytes) {
  if (format.code == 212) return bytes / 3 * 2 + (bytes % 3 >= 2 ? 1 : 0);
  return bytes / static_cast<std::uint64_t>(format.bits / 8);
}

// The `index`th sample of a stream starting at `data` (212: at a pair's start), in format
// `code`: a constant where a loop over samples is made for each format.
[[gnu::always_inline]] inline long long wfdbSample(int code, const unsigned char* data,
                                                   std::size_t index) {
  switch (code) {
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

// The header parsed line by line; `bad` names the line, the field and its value.
class HeaderParser {
 public:
  HeaderParser(std::string_view text, const std::string& path) : text_(text), path_(path) {}

  bool parse(WfdbHeader& header, std::string& error);

 private:
  bool bad(std::string_view field, std::string_view value, std::string_view why) {
    error_ = fmt::format("{}:{}: the {} \"{}\" {}", path_, lineNo_, field, value, why);
    return false;
  }
  bool recordLine(std::string_view line, WfdbHeader& header);
  bool signalLine(std::string_view line, WfdbSignal& signal);
  bool formatField(std::string_view field, WfdbSignal& signal);
  bool gainField(std::string_view field, WfdbSignal& signal, bool& baselineGiven);
  bool text(std::string_view bytes, std::string& out) {
    return decodeText(bytes, path_, static_cast<std::uint64_t>(bytes.data() - text_.data()), out,
                      error_);
  }
  bool integer(std::string_view field, std::string_view value, long long least, long long most,
               long long& out) {
    if (!parseInteger(value, out)) return bad(field, value, "is not an integer");
    if (out < least || out > most)
      return bad(field, value, fmt::format("is out of its range {}..{}", least, most));
    return true;
  }

  std::string_view text_;
  const std::string& path_;
  std::size_t lineNo_ = 0;
  std::size_t signalCount_ = 0;
  std::string error_;
};

bool HeaderParser::recordLine(std::string_view line, WfdbHeader& header) {
  std::string_view rest;
  std::vector<std::string_view> w = words(line, 4, rest);
  if (w[0].find('/') != std::string_view::npos)
    return bad("record name", w[0],
               "is of a record of several segments, which is not read: give one segment's "
               "header");
  if (w.size() < 2) return bad("record line", line, "gives no number of signals");
  long long count = 0;
  if (!integer("number of signals", w[1], 1, mostSignals, count)) return false;
  signalCount_ = static_cast<std::size_t>(count);
  header.frequencyHz = wfdbDefaultFrequency;
  if (w.size() >= 3) {
    // FREQUENCY[/COUNTER[(BASE)]]: only the sampling frequency is used, all are checked.
    std::string_view field = w[2];
    std::size_t slash = field.find('/');
    std::string_view frequency = field.substr(0, slash);
    if (!parseDouble(frequency, header.frequencyHz) || !(header.frequencyHz > 0) ||
        header.frequencyHz > mostFrequencyHz)
      return bad("sampling frequency", frequency,
                 fmt::format("is not a number in 0..{:g} Hz (above 0)", mostFrequencyHz));
    if (slash != std::string_view::npos) {
      std::string_view counter = field.substr(slash + 1);
      std::size_t open = counter.find('(');
      double value = 0;
      if (!parseDouble(counter.substr(0, open), value) || !(value > 0) || value > mostFrequencyHz)
        return bad("counter frequency", counter.substr(0, open), "is not a positive number");
      if (open != std::string_view::npos) {
        std::string_view base = counter.substr(open + 1);
        if (base.empty() || base.back() != ')' ||
            !parseDouble(base.substr(0, base.size() - 1), value))
          return bad("base counter value", counter.substr(open), "is not a number in brackets");
      }
    }
  }
  if (w.size() >= 4) {
    long long frames = 0;
    if (!integer("number of samples", w[3], 0, mostFrames, frames)) return false;
    if (frames > 0) header.frames = static_cast<std::size_t>(frames);
  }
  return true;
}

// "212", "16x2", "16:3", "212+512", "16x4:1+24".
bool HeaderParser::formatField(std::string_view field, WfdbSignal& signal) {
  long long number = 0;
  std::size_t end = field.find_first_of("x:+");
  if (!integer("signal format", field.substr(0, end), 0, 100000, number)) return false;
  signal.format = static_cast<int>(number);
  while (end != std::string_view::npos) {
    char what = field[end];
    std::size_t next = field.find_first_of("x:+", end + 1);
    std::string_view value = field.substr(
        end + 1, next == std::string_view::npos ? std::string_view::npos : next - end - 1);
    if (what == 'x') {
      if (!integer("samples per frame", value, 1, mostPerFrame, number)) return false;
      signal.perFrame = static_cast<std::size_t>(number);
    } else if (what == ':') {
      if (!integer("skew", value, 0, mostSkew, signal.skew)) return false;
    } else {
      if (!integer("byte offset", value, 0, std::numeric_limits<long long>::max() / 2, number))
        return false;
      signal.byteOffset = static_cast<std::uint64_t>(number);
    }
    end = next;
  }
  return true;
}

// "200", "200/mV", "200(1024)/mV", "0": the gain, the baseline and the units.
bool HeaderParser::gainField(std::string_view field, WfdbSignal& signal, bool& baselineGiven) {
  std::size_t end = field.find_first_of("(/");
  std::string_view gain = field.substr(0, end);
  if (!parseDouble(gain, signal.gain) || signal.gain < 0 || signal.gain > mostGain)
    return bad("gain", gain, fmt::format("is not a number in 0..{:g}", mostGain));
  if (end != std::string_view::npos && field[end] == '(') {
    std::size_t close = field.find(')', end);
    if (close == std::string_view::npos)
      return bad("gain", field, "is not of the form GAIN[(BASELINE)][/UNITS]");
    long long baseline = 0;
    if (!integer("baseline", field.substr(end + 1, close - end - 1), -mostBaseline, mostBaseline,
                 baseline))
      return false;
    signal.baseline = static_cast<double>(baseline);
    baselineGiven = true;
    end = close + 1;
    if (end < field.size() && field[end] != '/')
      return bad("gain", field, "is not of the form GAIN[(BASELINE)][/UNITS]");
    if (end >= field.size()) end = std::string_view::npos;
  }
  if (end != std::string_view::npos) return text(field.substr(end + 1), signal.units);
  return true;
}

bool HeaderParser::signalLine(std::string_view line, WfdbSignal& signal) {
  std::string_view rest;
  std::vector<std::string_view> w = words(line, 8, rest);
  if (!text(rest, signal.description)) return false;
  if (w.size() < 2) return bad("signal line", line, "gives no format after the file name");
  if (!text(w[0], signal.file)) return false;
  if (!formatField(w[1], signal)) return false;
  const WfdbFormat* format = wfdbFormat(signal.format);
  // Sample values a format can hold; an unknown format's are checked for form only.
  long long most = format ? (1LL << (format->bits - 1)) - 1 : mostBaseline;
  long long least = format ? -(1LL << (format->bits - 1)) : -mostBaseline;
  bool baselineGiven = false;
  if (w.size() >= 3 && !gainField(w[2], signal, baselineGiven)) return false;
  if (w.size() < 3) signal.gain = wfdbDefaultGain;
  long long value = 0;
  if (w.size() >= 4) {
    if (!integer("ADC resolution", w[3], 0, format ? format->bits : 32, value)) return false;
    signal.resolution = static_cast<int>(value);
  }
  long long adcZero = 0;
  if (w.size() >= 5 && !integer("ADC zero", w[4], least, most, adcZero)) return false;
  if (w.size() >= 6 && !integer("initial value", w[5], least, most, value)) return false;
  if (w.size() >= 7) {
    if (!integer("checksum", w[6], -32768, 65535, value)) return false;
    signal.checksum = value;
  }
  if (w.size() >= 8 && !integer("block size", w[7], 0, std::numeric_limits<int>::max(), value))
    return false;
  // Without a baseline of its own, a signal's zero is the ADC zero.
  if (!baselineGiven) signal.baseline = static_cast<double>(adcZero);
  // Gain 0 marks an uncalibrated signal: its values are ADC units from the baseline.
  if (signal.gain == 0) {
    signal.uncalibrated = true;
    signal.gain = 1;
    signal.units = "adu";
  }
  if (signal.units.empty()) signal.units = wfdbDefaultUnits;
  return true;
}

bool HeaderParser::parse(WfdbHeader& header, std::string& error) {
  std::size_t pos = 0;
  bool haveRecordLine = false;
  while (pos < text_.size() && (!haveRecordLine || header.signals.size() < signalCount_)) {
    std::size_t eol = std::min(text_.find('\n', pos), text_.size());
    std::string_view line = trim(text_.substr(pos, eol - pos));
    pos = eol + 1;
    ++lineNo_;
    if (line.empty() || line.front() == '#') continue;
    bool ok = true;
    if (!haveRecordLine) {
      haveRecordLine = true;
      ok = recordLine(line, header);
    } else {
      WfdbSignal signal;
      ok = signalLine(line, signal);
      header.signals.push_back(std::move(signal));
    }
    if (!ok) {
      error = error_;
      return false;
    }
  }
  if (!haveRecordLine) {
    error = fmt::format("{}: no record line: not a WFDB header", path_);
    return false;
  }
  if (header.signals.size() < signalCount_) {
    error = fmt::format("{}: the record line gives {} signals, the header describes {}", path_,
                        signalCount_, header.signals.size());
    return false;
  }
  return true;
}

// The chosen signal's place in its file and what the file holds.
struct Layout {
  const WfdbFormat* format = nullptr;
  std::size_t frameSize = 0;  // samples a frame of the file, all its signals
  std::size_t offsetInFrame = 0;
  std::uint64_t framesInFile = 0;
  std::size_t frames = 0;  // what is read: the header's count, or the file's
  fs::path dataPath;
};

bool parseHeaderFile(const std::string& headerPath, WfdbHeader& header, std::string& error) {
  std::optional<std::string> text = readBytes(headerPath, mostHeaderBytes, error);
  if (!text) {
    error = fmt::format("{}: cannot open: {}", headerPath, error);
    return false;
  }
  return HeaderParser(*text, headerPath).parse(header, error);
}

std::string formatsRead() {
  std::string known;
  for (const WfdbFormat& f : wfdbFormats)
    known += fmt::format("{}{}", known.empty() ? "" : ", ", f.code);
  return known;
}

// Checks what the signal `picked` needs to be read and opens its file.
bool layoutOf(const std::string& headerPath, const WfdbHeader& header, std::size_t picked,
              InputFile& file, Layout& layout, std::vector<std::string>& warnings,
              std::string& error) {
  const WfdbSignal& chosen = header.signals[picked];
  layout.format = wfdbFormat(chosen.format);
  if (!layout.format) {
    error = fmt::format("{}: signal {} is in format {}, which is not read (formats read: {})",
                        headerPath, picked + 1, chosen.format, formatsRead());
    return false;
  }
  if (chosen.skew != 0) {
    error = fmt::format("{}: signal {} has a skew of {} samples, which is not read", headerPath,
                        picked + 1, chosen.skew);
    return false;
  }
  if (chosen.file == "-" || chosen.file == "~") {
    error =
        fmt::format("{}: signal {} is not in a file (\"{}\")", headerPath, picked + 1, chosen.file);
    return false;
  }
  // The frame of the chosen signal's file: its signals in header order.
  for (std::size_t i = 0; i < header.signals.size(); ++i) {
    const WfdbSignal& s = header.signals[i];
    if (s.file != chosen.file) continue;
    if (s.format != chosen.format || s.byteOffset != chosen.byteOffset) {
      error = fmt::format(
          "{}: signals {} and {} share the file {} in formats {}+{} and {}+{} (format+offset)",
          headerPath, picked + 1, i + 1, s.file, chosen.format, chosen.byteOffset, s.format,
          s.byteOffset);
      return false;
    }
    if (i == picked) layout.offsetInFrame = layout.frameSize;
    layout.frameSize += s.perFrame;
  }
  if (layout.frameSize > mostFrameSamples) {
    error = fmt::format("{}: a frame of file {} holds {} samples, more than {}", headerPath,
                        chosen.file, layout.frameSize, mostFrameSamples);
    return false;
  }
  layout.dataPath = fs::path(headerPath).parent_path() / chosen.file;
  std::string why;
  if (!file.open(layout.dataPath.string(), why)) {
    error = fmt::format("{}: its signal file {} cannot be opened: {}", headerPath,
                        layout.dataPath.string(), why);
    return false;
  }
  if (chosen.byteOffset > file.size()) {
    error = fmt::format("{}: {} bytes, fewer than the {} to skip before the samples",
                        layout.dataPath.string(), file.size(), chosen.byteOffset);
    return false;
  }
  layout.framesInFile = wfdbSamplesIn(*layout.format, file.size() - chosen.byteOffset) /
                        static_cast<std::uint64_t>(layout.frameSize);
  if (header.frames && *header.frames > layout.framesInFile) {
    error = fmt::format(
        "{}: holds {} samples of signal {}, the header {} gives {}: the file is cut short",
        layout.dataPath.string(), layout.framesInFile * chosen.perFrame, picked + 1, headerPath,
        *header.frames * chosen.perFrame);
    return false;
  }
  if (!header.frames &&
      layout.framesInFile > std::numeric_limits<std::size_t>::max() / chosen.perFrame) {
    error = fmt::format("{}: too large", layout.dataPath.string());
    return false;
  }
  layout.frames = header.frames.value_or(static_cast<std::size_t>(layout.framesInFile));
  if (chosen.uncalibrated)
    warnings.push_back(fmt::format(
        "{}: signal {} is uncalibrated (gain 0): its values are ADC units from the baseline "
        "(\"adu\")",
        headerPath, picked + 1));
  return true;
}

#if defined(__x86_64__)
// decodeHalves for pairs back to back (two signals, MIT-BIH's layout), eight values at a
// time: each 32-bit lane takes its pair's three bytes by a shuffle within its 128-bit
// half, then the same masks and shifts as one at a time. Decodes the first whole eights
// of the `frames` pairs at `p` into `adc`, reading no byte past them; returns how many
// values, their sum added to `sum`.
__attribute__((target("avx2"))) std::size_t pairsInEights(const unsigned char* p,
                                                          std::size_t frames, bool second,
                                                          std::int32_t* adc, std::uint64_t& sum) {
  const __m256i pick = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1,
                                        2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  // At most 2^16 values of magnitude 2^11 a call (the caller slices): 32-bit lanes hold
  // their sums.
  __m256i total = _mm256_setzero_si256();
  std::size_t k = 0;
  // The second load starts at pair 4 and reads 16 bytes: 28 bytes for an eight's 24.
  for (; 3 * k + 28 <= 3 * frames; k += 8) {
    const unsigned char* q = p + 3 * k;
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 12));
    const __m256i word = _mm256_shuffle_epi8(_mm256_set_m128i(high, low), pick);
    const __m256i value = second ? _mm256_or_si256(_mm256_srli_epi32(word, 16),
                                                   _mm256_and_si256(_mm256_srli_epi32(word, 4),
                                                                    _mm256_set1_epi32(0xF00)))
                                 : _mm256_and_si256(word, _mm256_set1_epi32(0xFFF));
    const __m256i v = _mm256_srai_epi32(_mm256_slli_epi32(value, 20), 20);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(adc + k), v);
    total = _mm256_add_epi32(total, v);
  }
  alignas(32) std::int32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), total);
  long long all = 0;
  for (const std::int32_t lane : lanes) all += lane;
  sum += static_cast<std::uint64_t>(all);
  return k;
}

bool haveAvx2() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return have;
}
#endif

// Format 212 with every sample in the same half of its pair (one sample a frame, an even
// frame): a fixed stride of bytes, no branch a sample.
std::uint64_t decodeHalves(const unsigned char* data, std::uint64_t first, std::uint64_t frameSize,
                           std::size_t frames, std::int32_t* adc, std::uint64_t sum) {
  const unsigned char* p = data + first / 2 * 3;
  const std::size_t stride = frameSize / 2 * 3;
#if defined(__x86_64__)
  if (stride == 3 && haveAvx2()) {
    // At most 2^16 pairs a call, which its lanes' sums hold.
    for (std::size_t done = 1; done > 0;) {
      const std::size_t slice = std::min<std::size_t>(frames, std::size_t{1} << 16);
      done = pairsInEights(p, slice, first % 2 == 1, adc, sum);
      p += 3 * done;
      adc += done;
      frames -= done;
    }
  }
#endif
  const auto take = [&](auto value) {
    for (std::size_t k = 0; k < frames; ++k, p += stride) {
      // The 12-bit value's sign spread over the word by shifts.
      const auto v = static_cast<std::int32_t>(value(p) << 20) >> 20;
      adc[k] = v;
      sum += static_cast<std::uint64_t>(static_cast<long long>(v));
    }
  };
  if (first % 2 == 0)
    take([](const unsigned char* q) {
      return static_cast<std::uint32_t>(q[0] | (q[1] & 0x0fU) << 8);
    });
  else
    take([](const unsigned char* q) {
      return static_cast<std::uint32_t>(q[2] | (q[1] & 0xf0U) << 4);
    });
  return sum;
}

// Two 12-bit signals in 3-byte pairs, eight pairs (24 bytes, three words) at a time: the
// bytes of one place in a pair masked out of the three words into one, then added in
// 16-bit lanes, emptied before they can overflow. Adds to `low` the low bytes, to `high`
// the high nibbles and to `negative` the sign bits of the second signal's values when
// `second`, else the first's.
void sumPairs(const unsigned char* p, std::size_t groups, bool second, std::uint64_t& low,
              std::uint64_t& high, std::uint64_t& negative) {
  constexpr std::uint64_t at036 = 0x00FF0000FF0000FFULL;  // bytes 0, 3, 6 of a word
  constexpr std::uint64_t at147 = 0xFF0000FF0000FF00ULL;
  constexpr std::uint64_t at25 = 0x0000FF0000FF0000ULL;
  constexpr std::uint64_t evenBytes = 0x00FF00FF00FF00FFULL;
  constexpr std::uint64_t nibbles = 0x0F0F0F0F0F0F0F0FULL;
  constexpr std::uint64_t bits = 0x0101010101010101ULL;
  const auto lanes = [](std::uint64_t x) { return (x & evenBytes) + (x >> 8 & evenBytes); };
  const auto total = [](std::uint64_t x) {
    return (x & 0xFFFFU) + (x >> 16 & 0xFFFFU) + (x >> 32 & 0xFFFFU) + (x >> 48);
  };
  for (std::size_t g = 0; g < groups;) {
    // At most 510 a lane a group: 128 groups fit in 16 bits.
    const std::size_t stop = std::min(groups, g + 128);
    std::uint64_t lows = 0;
    std::uint64_t highs = 0;
    std::uint64_t signs = 0;
    for (; g < stop; ++g, p += 24) {
      std::uint64_t w0 = 0;
      std::uint64_t w1 = 0;
      std::uint64_t w2 = 0;
      std::memcpy(&w0, p, 8);
      std::memcpy(&w1, p + 8, 8);
      std::memcpy(&w2, p + 16, 8);
      // Byte j of the 24 is place j % 3 of its pair (little-endian words).
      const std::uint64_t firstLow = (w0 & at036) | (w1 & at147) | (w2 & at25);
      const std::uint64_t middle = (w0 & at147) | (w1 & at25) | (w2 & at036);
      const std::uint64_t secondLow = (w0 & at25) | (w1 & at036) | (w2 & at147);
      lows += lanes(second ? secondLow : firstLow);
      highs += lanes(second ? middle >> 4 & nibbles : middle & nibbles);
      signs += lanes(second ? middle >> 7 & bits : middle >> 3 & bits);
    }
    low += total(lows);
    high += total(highs);
    negative += total(signs);
  }
}

// decodeHalves' sum alone, for a checksum: each value's sign bit counted apart and taken
// off as a whole, not value by value.
std::uint64_t sumHalves(const unsigned char* data, std::uint64_t first, std::uint64_t frameSize,
                        std::size_t frames, std::uint64_t sum) {
  const unsigned char* p = data + first / 2 * 3;
  const std::size_t stride = frameSize / 2 * 3;
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  std::uint64_t negative = 0;
  if (std::endian::native == std::endian::little && stride == 3) {
    const std::size_t groups = frames / 8;
    sumPairs(p, groups, first % 2 == 1, low, high, negative);
    p += groups * 24;
    frames -= groups * 8;
  }
  if (first % 2 == 0) {
    for (std::size_t k = 0; k < frames; ++k, p += stride) {
      low += p[0];
      high += p[1] & 0x0fU;
      negative += p[1] >> 3 & 1U;
    }
  } else {
    for (std::size_t k = 0; k < frames; ++k, p += stride) {
      low += p[2];
      high += p[1] >> 4;
      negative += p[1] >> 7;
    }
  }
  return sum + low + (high << 8) - (negative << 12);
}

// The chosen signal's ADC values of frames [first, end) of a chunk read from `base` on,
// in format `Code`, into `adc`; returns their sum added to `sum`.
template <int Code>
std::uint64_t decodeFrames(const unsigned char* data, const WfdbSignal& chosen,
                           const Layout& layout, std::uint64_t index, std::uint64_t base,
                           std::size_t frames, std::int32_t* adc, std::uint64_t sum) {
  const std::size_t perFrame = chosen.perFrame;
  const std::uint64_t frameSize = layout.frameSize;
  const std::uint64_t first = index + layout.offsetInFrame - base;
  if constexpr (Code == 212) {
    if (perFrame == 1 && frameSize % 2 == 0)
      return decodeHalves(data, first, frameSize, frames, adc, sum);
  }
  for (std::size_t k = 0; k < frames; ++k) {
    for (std::size_t j = 0; j < perFrame; ++j) {
      const std::uint64_t at = first + k * frameSize + j;
      const long long value = wfdbSample(Code, data, static_cast<std::size_t>(at));
      *adc++ = static_cast<std::int32_t>(value);
      sum += static_cast<std::uint64_t>(value);
    }
  }
  return sum;
}

// ADC values in physical units, `invalid` as NaN, four at a time.
using Lanes = double __attribute__((vector_size(32)));
using Mask = std::int64_t __attribute__((vector_size(32)));
using Words = std::int32_t __attribute__((vector_size(16)));

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void toUnits(const std::int32_t* adc, std::size_t count, std::int32_t invalid, double baseline,
             double gain, double* out) {
  const Lanes nan = Lanes{} + std::numeric_limits<double>::quiet_NaN();
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    Words w;
    std::memcpy(&w, adc + i, sizeof w);
    const Lanes value = (__builtin_convertvector(w, Lanes) - baseline) / gain;
    const Mask missing = __builtin_convertvector(w == invalid, Mask);
    const Lanes v = missing ? nan : value;
    std::memcpy(out + i, &v, sizeof v);
  }
  for (; i < count; ++i)
    out[i] = adc[i] == invalid ? std::numeric_limits<double>::quiet_NaN()
                               : (static_cast<double>(adc[i]) - baseline) / gain;
}

// Reads frames [first, end) of the file and writes the chosen signal's samples from `out`
// on (none when null), a chunk at a time so memory stays that of the samples asked for;
// `sum` adds up their ADC values.
bool readFrames(const InputFile& file, const WfdbSignal& chosen, const Layout& layout,
                std::size_t first, std::size_t end, double* out, std::uint64_t& sum) {
  const bool keep = out != nullptr;
  const WfdbFormat& format = *layout.format;
  const std::size_t chunkFrames = std::max<std::size_t>(1, 65536 / layout.frameSize);
  // The format chosen once a read, not once a sample.
  auto decode = &decodeFrames<32>;
  switch (format.code) {
    case 212:
      decode = &decodeFrames<212>;
      break;
    case 16:
      decode = &decodeFrames<16>;
      break;
    case 61:
      decode = &decodeFrames<61>;
      break;
    case 80:
      decode = &decodeFrames<80>;
      break;
    case 160:
      decode = &decodeFrames<160>;
      break;
    case 24:
      decode = &decodeFrames<24>;
      break;
    default:
      break;
  }
  // Kept from read to read: a record read a window at a time would fault them in anew.
  thread_local std::vector<char> buffer;
  thread_local std::vector<std::int32_t> adc;
  adc.resize(chunkFrames * chosen.perFrame);
  const auto invalid = static_cast<std::int32_t>(wfdbInvalid(format));
  // Only the sum wanted, of format 212 in halves: the common checksum pass.
  const bool halvesSum =
      !keep && format.code == 212 && chosen.perFrame == 1 && layout.frameSize % 2 == 0;
  for (std::size_t f = first; f < end; f += chunkFrames) {
    std::size_t frames = std::min(chunkFrames, end - f);
    std::uint64_t index = static_cast<std::uint64_t>(f) * layout.frameSize;
    std::uint64_t base = format.code == 212 ? index / 2 * 2 : index;  // a pair's start
    std::uint64_t stop = index + static_cast<std::uint64_t>(frames) * layout.frameSize;
    std::uint64_t from = wfdbByteOf(format, base);
    std::uint64_t bytes = wfdbBytesFor(format, stop) - from;
    buffer.resize(static_cast<std::size_t>(bytes));
    if (!file.readAt(chosen.byteOffset + from, buffer.size(), buffer.data())) return false;
    if (halvesSum) {
      sum = sumHalves(reinterpret_cast<const unsigned char*>(buffer.data()),
                      index + layout.offsetInFrame - base, layout.frameSize, frames, sum);
      continue;
    }
    sum = decode(reinterpret_cast<const unsigned char*>(buffer.data()), chosen, layout, index, base,
                 frames, adc.data(), sum);
    if (!keep) continue;
    const std::size_t count = frames * chosen.perFrame;
    toUnits(adc.data(), count, invalid, chosen.baseline, chosen.gain, out);
    out += count;
  }
  return true;
}

bool checksumMatches(const WfdbSignal& chosen, std::uint64_t sum) {
  return (sum & 0xffffU) == (static_cast<std::uint64_t>(*chosen.checksum) & 0xffffU);
}

std::vector<std::string> descriptions(const WfdbHeader& header) {
  std::vector<std::string> names;
  names.reserve(header.signals.size());
  for (const WfdbSignal& s : header.signals) names.push_back(s.description);
  return names;
}

int bitsOf(const WfdbSignal& signal) {
  const WfdbFormat* format = wfdbFormat(signal.format);
  if (signal.resolution > 0) return signal.resolution;
  return format ? format->bits : 0;
}

}  // namespace

Result readWfdb(const std::string& headerPath, const Options& options, std::vector<double> room) {
  std::string why;
  WfdbHeader header;
  if (!parseHeaderFile(headerPath, header, why)) return failure(why);
  std::optional<std::size_t> picked =
      pickChannel(options.channel, descriptions(header), headerPath, why);
  if (!picked) return failure(why);
  const WfdbSignal& chosen = header.signals[*picked];
  InputFile file;
  Layout layout;
  std::vector<std::string> warnings;
  if (!layoutOf(headerPath, header, *picked, file, layout, warnings, why)) return failure(why);

  // A window is of the signal's samples; frames are read whole around it.
  std::size_t length = layout.frames * chosen.perFrame;
  std::string label = channelLabel(*picked, chosen.description);
  if (length == 0) return failure(fmt::format("{}: no samples in channel {}", headerPath, label));
  std::optional<Window> w = window(options, length, headerPath, why);
  if (!w) return failure(why);
  std::size_t firstFrame = w->first / chosen.perFrame;
  std::size_t endFrame = (w->end + chosen.perFrame - 1) / chosen.perFrame;

  Record record;
  // A reused buffer is sized, not cleared: every sample is written over, and the
  // room a read of the same length left is not zeroed first.
  record.samples = std::move(room);
  record.format = fmt::format("wfdb-{}", chosen.format);
  record.frequencyHz = header.frequencyHz * static_cast<double>(chosen.perFrame);
  record.units = chosen.units;
  record.channelName = chosen.description;
  record.bitsPerSample = bitsOf(chosen);
  record.firstSample = w->first;
  record.samples.resize((endFrame - firstFrame) * chosen.perFrame);
  std::uint64_t sum = 0;
  if (!readFrames(file, chosen, layout, firstFrame, endFrame, record.samples.data(), sum))
    return failure(fmt::format("{}: cannot read it", layout.dataPath.string()));
  // Frames are whole; the window may start or end inside one.
  std::size_t head = w->first - firstFrame * chosen.perFrame;
  record.samples.erase(record.samples.begin(),
                       record.samples.begin() + static_cast<std::ptrdiff_t>(head));
  record.samples.resize(w->end - w->first);

  // The header's checksum, over the whole signal, tells a signal file read in the wrong
  // format, or damaged, from the samples its writer stored; a window is not checked.
  bool whole = firstFrame == 0 && endFrame == layout.frames;
  if (options.checkWhole && !whole) {
    sum = 0;
    if (!readFrames(file, chosen, layout, 0, layout.frames, nullptr, sum))
      return failure(fmt::format("{}: cannot read it", layout.dataPath.string()));
    whole = true;
  }
  if (chosen.checksum && whole && !checksumMatches(chosen, sum)) {
    // A header that gives fewer samples than its file holds has a checksum of them all.
    std::uint64_t all = sum;
    if (layout.framesInFile > layout.frames &&
        readFrames(file, chosen, layout, layout.frames,
                   static_cast<std::size_t>(layout.framesInFile), nullptr, all) &&
        checksumMatches(chosen, all))
      return failure(fmt::format(
          "{}: the header gives {} samples of signal {}, but the signal file {} holds {} and "
          "the header's checksum is of them all: the header understates the sample count",
          headerPath, length, *picked + 1, layout.dataPath.string(),
          layout.framesInFile * chosen.perFrame));
    return failure(fmt::format(
        "{}: the samples of signal {} do not add up to the header's checksum {} (they give {}): "
        "the signal file is damaged or not in format {}",
        layout.dataPath.string(), *picked + 1, *chosen.checksum,
        static_cast<int16_t>(static_cast<uint16_t>(sum & 0xffffU)), chosen.format));
  }
  // Format 212 stores an odd count's last sample with a pad that reads as one more.
  std::uint64_t stream = static_cast<std::uint64_t>(layout.frames) * layout.frameSize;
  std::uint64_t pad = layout.format->code == 212 && stream % 2 == 1 ? 1 : 0;
  if (whole && header.frames && (layout.framesInFile - layout.frames) * layout.frameSize > pad)
    warnings.push_back(
        fmt::format("{}: holds {} samples of signal {}, the header gives {}: the first {} are read",
                    layout.dataPath.string(), layout.framesInFile * chosen.perFrame, *picked + 1,
                    length, length));
  return finish(std::move(record), headerPath, label, options.allowNonfinite, std::move(warnings));
}

Channels wfdbChannels(const std::string& headerPath) {
  Channels out;
  WfdbHeader header;
  if (!parseHeaderFile(headerPath, header, out.error)) return out;
  for (std::size_t i = 0; i < header.signals.size(); ++i) {
    const WfdbSignal& s = header.signals[i];
    Signal signal{s.description, s.units, header.frequencyHz * static_cast<double>(s.perFrame),
                  bitsOf(s), 0};
    InputFile file;
    Layout layout;
    std::vector<std::string> warnings;
    if (!layoutOf(headerPath, header, i, file, layout, warnings, out.error)) return out;
    signal.length = layout.frames * s.perFrame;
    out.signals.push_back(std::move(signal));
  }
  out.ok = true;
  return out;
}

}  // namespace record_file::detail
