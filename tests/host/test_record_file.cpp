// Whole records written here in each format from the shipped ECG block, read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "record_file.h"
#include "signal_file.h"

#include <biosig.h>
#include <edflib.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// EXPECT rather than ASSERT, because a fatal assertion cannot sit in a function that returns a
// value. A failed read still returns its samples, and SetUp's size assertion then stops the test.
std::vector<double> ecg() {
  signal_file::Result file = signal_file::read(SIGCOMP_DATA "/ecg-208-1.txt", {});
  EXPECT_TRUE(file.ok) << file.error;
  return file.samples;
}

// ---- Writers, each from the format's own layout ----------------------------------------

std::string pack212(const std::vector<long long>& stream) {
  // Two 12-bit values share three bytes: the low byte of the first, a byte with both high nibbles
  // (the first's in the low half), then the low byte of the second. Packing -2048 and 5 (0x800,
  // 0x005) gives 00 08 05.
  std::string out;
  for (std::size_t i = 0; i < stream.size(); i += 2) {
    // Converting a negative value to unsigned wraps modulo a power of two, so the mask leaves its
    // 12-bit two's complement: -1 becomes 0xfff. A value beyond 12 bits would lose its high bits
    // silently.
    auto a = static_cast<unsigned>(stream[i]) & 0xfffU;
    // An odd count still writes a full group of three bytes, with 0 as the second value. A header
    // must therefore give the sample count if the pad is not to be read as a sample.
    unsigned b = i + 1 < stream.size() ? static_cast<unsigned>(stream[i + 1]) & 0xfffU : 0;
    out += static_cast<char>(a & 0xffU);
    out += static_cast<char>((a >> 8) | (b >> 8) << 4);
    out += static_cast<char>(b & 0xffU);
  }
  return out;
}

// Little-endian 16-bit words, low byte first whatever the host's byte order: -2 is 0xfffe and is
// written FE FF. It serves both the WFDB format 16 files and the EDF data records.
std::string pack16(const std::vector<long long>& stream) {
  std::string out;
  for (long long v : stream) {
    auto u = static_cast<uint16_t>(v);
    out += static_cast<char>(u & 0xffU);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

// Signals laid frame by frame: frame f holds perFrame[s] values of each signal s.
std::vector<long long> interleave(const std::vector<std::vector<long long>>& signals,
                                  const std::vector<std::size_t>& perFrame) {
  // The first signal alone sets the number of frames, and a remainder too short for a frame is
  // dropped. Each further signal s must hold at least frames * perFrame[s] values, or the indexing
  // runs past its end. Signals {1,2} and {3,4} at one value a frame give 1, 3, 2, 4; with perFrame
  // {1,2} a frame is a0 b0 b1.
  std::vector<long long> out;
  std::size_t frames = signals[0].size() / perFrame[0];
  for (std::size_t f = 0; f < frames; ++f)
    for (std::size_t s = 0; s < signals.size(); ++s)
      for (std::size_t k = 0; k < perFrame[s]; ++k) out.push_back(signals[s][f * perFrame[s] + k]);
  return out;
}

// The inverse of the reader's (adc - baseline) / gain. With gain 200 and baseline 1024, -0.145 mV
// becomes -29 + 1024 = 995. Nothing is clamped, so the caller picks a gain and baseline that keep
// the result within the format's width.
std::vector<long long> quantise(const std::vector<double>& v, double gain, long long baseline) {
  std::vector<long long> out;
  out.reserve(v.size());
  for (double x : v) out.push_back(std::llround(x * gain) + baseline);
  return out;
}

// A header's checksum field: the samples' sum as a 16-bit integer.
std::string checksum(const std::vector<long long>& adc) {
  long long sum = 0;
  for (long long v : adc) sum += v;
  // The sum wraps to 16 bits and is then taken as signed: 40000 is written as -25536. Masking
  // first makes negative sums wrap the same way.
  return std::to_string(static_cast<int16_t>(static_cast<uint16_t>(sum & 0xffff)));
}

// One signal's header fields with its samples as stored. A reader maps digMin..digMax linearly
// onto physMin..physMax, so the two ranges decide what the digital values mean.
struct EdfSignal {
  std::string label;
  std::string units;
  double physMin, physMax;
  int digMin, digMax;
  std::size_t perRecord;
  // Must hold at least records * perRecord values for the record count given to edf(), which
  // slices it without checking.
  std::vector<int> digital;  // perRecord values a data record
};

// EDF headers are made of fixed-width text fields. Short text is padded with spaces, long text is
// cut, and an empty string gives a blank field, so the offsets of later fields do not move.
std::string field(const std::string& text, std::size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}

// Default stream formatting gives six significant digits. That is enough for the shipped samples
// to come back exactly, which the text tests rely on with their zero tolerance.
std::string num(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

// Builds a complete EDF file in memory: a fixed 256-byte header, 256 more bytes for each signal,
// then the data records. The reserved text is where "EDF+C" or "EDF+D" goes.
std::string edf(const std::vector<EdfSignal>& signals, std::size_t records, double duration,
                const std::string& reserved = "") {
  // The widths add up to 256, which puts the header size at byte 184, the record count at 236, the
  // record duration at 244 and the signal count at 252. The tests that damage one field count on
  // these offsets.
  std::string h = field("0", 8) + field("X X X X", 80) + field("Startdate 01-JAN-2000 X X X", 80) +
                  field("01.01.00", 8) + field("00.00.00", 8) +
                  field(std::to_string(256 * (signals.size() + 1)), 8) + field(reserved, 44) +
                  field(std::to_string(records), 8) + field(num(duration), 8) +
                  field(std::to_string(signals.size()), 4);
  // Signal headers are stored by field, not by signal: the labels of all the signals come first,
  // then all the transducer texts, and so on. Each call below appends one such column, so the
  // order of the calls is the file layout.
  auto each = [&](std::size_t width, const std::function<std::string(const EdfSignal&)>& of) {
    for (const EdfSignal& s : signals) h += field(of(s), width);
  };
  // The ten widths from here on add up to 256 bytes a signal. With a single signal they put the
  // physical minimum at 256 + 104, the digital minimum at 256 + 120 and the samples per record at
  // 256 + 216.
  each(16, [](const EdfSignal& s) { return s.label; });
  each(80, [](const EdfSignal&) { return ""; });
  each(8, [](const EdfSignal& s) { return s.units; });
  each(8, [](const EdfSignal& s) { return num(s.physMin); });
  each(8, [](const EdfSignal& s) { return num(s.physMax); });
  each(8, [](const EdfSignal& s) { return std::to_string(s.digMin); });
  each(8, [](const EdfSignal& s) { return std::to_string(s.digMax); });
  each(80, [](const EdfSignal&) { return ""; });
  each(8, [](const EdfSignal& s) { return std::to_string(s.perRecord); });
  each(32, [](const EdfSignal&) { return ""; });
  for (std::size_t r = 0; r < records; ++r)
    for (const EdfSignal& s : signals) {
      // Record r takes values r * perRecord up to (r + 1) * perRecord of a signal, and the signals
      // follow one another within the record. The copy widens int to the type pack16 takes.
      std::vector<long long> words(s.digital.begin() + static_cast<long>(r * s.perRecord),
                                   s.digital.begin() + static_cast<long>((r + 1) * s.perRecord));
      h += pack16(words);
    }
  return h;
}

// Maps physMin to -32768 and physMax to 32767. For -5..5, a sample of 0 gives 32767.5 - 32768 =
// -0.5, which lround takes away from zero to -1. A sample outside the range is not clamped and
// would not fit 16 bits.
std::vector<int> edfDigital(const std::vector<double>& v, double physMin, double physMax) {
  std::vector<int> out;
  out.reserve(v.size());
  for (double x : v)
    out.push_back(
        static_cast<int>(std::lround((x - physMin) / (physMax - physMin) * 65535.0 - 32768.0)));
  return out;
}

// An EDF+ annotation signal: each record's time-keeping note, "+t", in 16-bit words.
EdfSignal annotations(std::size_t records, std::size_t perRecord) {
  // perRecord counts 16-bit words, so a record has perRecord * 2 bytes of annotation text. The
  // digital values start empty and are filled below, one record at a time.
  EdfSignal s{"EDF Annotations", "", -1, 1, -32768, 32767, perRecord, {}};
  for (std::size_t r = 0; r < records; ++r) {
    // The onset is the record's index in seconds, so consecutive notes describe one-second records
    // without a gap. Tests that need a gap overwrite a later record's words.
    std::string tal = "+" + std::to_string(r) + "\x14\x14";
    // Padding with zero bytes fills the record's share. The share has to be long enough for the
    // note, since resize would also cut a longer one.
    tal.resize(perRecord * 2, '\0');
    // The first byte of each pair goes into the low half of the word, because pack16 writes the
    // low half first. "+0" becomes 0x302b and reaches the file as 2B 30, the original text order.
    for (std::size_t i = 0; i < perRecord; ++i)
      s.digital.push_back(static_cast<int16_t>(static_cast<uint8_t>(tal[2 * i]) |
                                               static_cast<uint8_t>(tal[2 * i + 1]) << 8));
  }
  return s;
}

// Gives a test its own temporary directory and a fresh copy of the ECG block. Tests write files
// through write() and read them back through readOk(), or call record_file::read directly when
// they need warnings, errors or options other than the channel.
class RecordFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "record_file_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the string's own buffer, so the directory's name is known
    // only after this call and dir is set from the altered string.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    samples = ecg();
    // Several tests use 1024, and figures derived from it such as 1080 and 56, as literals.
    // Another block length would make them wrong, so the run stops here.
    ASSERT_EQ(samples.size(), 1024U);
  }
  // googletest calls this even when an assertion ended SetUp early, so dir may still be empty
  // here.
  void TearDown() override { fs::remove_all(dir); }

  // An existing file of the same name is replaced. The stream is a temporary that closes at the
  // end of its statement, so the bytes are written out before the path is handed to a reader.
  // Binary mode keeps newline bytes as they are.
  std::string write(const std::string& name, const std::string& bytes) const {
    std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // A failed read is reported but does not stop the caller, which still receives the record. Tests
  // that index into the samples therefore assert the size first. Warnings are dropped here.
  static record_file::Record readOk(const std::string& path, const std::string& channel = "") {
    record_file::Options options;
    options.channel = channel;
    record_file::Result r = record_file::read(path, options);
    EXPECT_TRUE(r.ok) << path << " channel \"" << channel << "\": " << r.error;
    return r.record;
  }

  fs::path dir;
  std::vector<double> samples;
};

// A fatal failure in here returns from this helper, not from the test that called it. A NaN on
// either side fails the comparison, so signals with gaps are compared in other ways. A tolerance
// of 0 demands equal values.
void expectNear(const std::vector<double>& got, const std::vector<double>& want, double within,
                const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i)
    ASSERT_NEAR(got[i], want[i], within) << what << " sample " << i;
}

std::vector<double> scaled(const std::vector<double>& v, double by) {
  std::vector<double> out;
  out.reserve(v.size());
  for (double x : v) out.push_back(x * by);
  return out;
}

// ---- WFDB ----------------------------------------------------------------------------------

// Three signals in one 212 file: a frame of three 12-bit samples, so the byte pairs cross
// frames. The first as MIT-BIH keeps it (gain 200, baseline = ADC zero = 1024); the second
// uncalibrated (gain 0: ADC units from its ADC zero, with a warning); the third a baseline
// unlike its ADC zero and its own units.
TEST_F(RecordFile, Wfdb212ChannelsByNameAndNumber) {
  std::vector<double> inverted = scaled(samples, -1);
  std::vector<double> microvolts = scaled(samples, 1000);
  // The three signals get different gains and baselines, so a mix-up of channels or of header
  // fields shows in the values. A sample of 1 mV would be stored as 1224 in the first and 0.5 *
  // 1000 - 20 = 480 in the third.
  std::vector<long long> a = quantise(samples, 200, 1024);
  std::vector<long long> b = quantise(inverted, 200, 5);
  std::vector<long long> c = quantise(microvolts, 0.5, -20);
  write("r212.dat", pack212(interleave({a, b, c}, {1, 1, 1})));
  // The comment line comes before the record line to show that it is passed over. The record line
  // gives the name, signal count, sampling and counter frequencies, samples per signal and start
  // time.
  std::string header = "# written by the test\nr212 3 360/1000 1024 10:00:00\n";
  // After file and format come gain, baseline and units, then ADC resolution, ADC zero, initial
  // value, checksum, block size and description. The initial value stays 0 although the first
  // sample differs.
  header += "r212.dat 212 200(1024)/mV 11 1024 0 " + checksum(a) + " 0 MLII\n";
  header += "r212.dat 212 0 12 5 0 " + checksum(b) + " 0 V1\n";
  // The baseline in brackets must win over the ADC zero: using 7 in place of -20 would shift the
  // result by 27 / 0.5 = 54 uV, far past the tolerance below. The description holds a space and a
  // comma, so it must be taken to the end of the line.
  header += "r212.dat 212 0.5(-20)/uV 12 7 0 " + checksum(c) + " 0 lead V5, chest\n";
  std::string hea = write("r212.hea", header);

  record_file::Record mlii = readOk(hea);
  EXPECT_EQ(mlii.format, "wfdb-212");
  EXPECT_EQ(mlii.frequencyHz, 360);
  EXPECT_EQ(mlii.units, "mV");
  EXPECT_EQ(mlii.channelName, "MLII");
  EXPECT_EQ(mlii.bitsPerSample, 11);
  // The shipped block is whole steps of 1/200 mV: it comes back to rounding.
  expectNear(mlii.samples, samples, 1e-12, "MLII");

  record_file::Options v1Options;
  v1Options.channel = "V1";
  record_file::Result uncalibrated = record_file::read(hea, v1Options);
  ASSERT_TRUE(uncalibrated.ok) << uncalibrated.error;
  ASSERT_EQ(uncalibrated.warnings.size(), 1U);
  EXPECT_NE(uncalibrated.warnings[0].find("signal 2 is uncalibrated (gain 0)"), std::string::npos);
  record_file::Record v1 = uncalibrated.record;
  EXPECT_EQ(v1.units, "adu");
  // With gain 0 the stored value less the ADC zero of 5 is returned, which is the inverted sample
  // times 200.
  expectNear(v1.samples, scaled(inverted, 200), 1e-9, "V1");
  // Channels can also be picked by number, counted from 1.
  EXPECT_EQ(readOk(hea, "2").samples, v1.samples);

  record_file::Record v5 = readOk(hea, "lead V5, chest");
  EXPECT_EQ(v5.units, "uV");
  expectNear(v5.samples, microvolts, 1.0 + 1e-9, "V5");  // half a step of 2 uV
  EXPECT_EQ(readOk(hea, "3").samples, v5.samples);

  // The record by its name alone, or by its signal file.
  EXPECT_EQ(readOk((dir / "r212").string()).samples, mlii.samples);
  // Naming the signal file must lead back to its header, since the channel names and scaling are
  // only there.
  EXPECT_EQ(readOk((dir / "r212.dat").string(), "V1").samples, v1.samples);
}

// Two signals in one 212 file, as MIT-BIH keeps them: each signal's samples always in the
// same half of a byte pair. Both halves, the sign, the extremes and the missing mark, read
// whole and from windows that start on either half of a frame's pairs.
TEST_F(RecordFile, Wfdb212TwoSignalsEachHalf) {
  // Value -2048 is format 212's missing mark. It is the middle one of eleven, so in the reversed
  // copy it falls in the same frame, and that frame's three bytes are 00 88 00.
  const std::vector<long long> a = {0, 1, -1, 2047, -2047, -2048, 1023, -1024, 5, 6, 7};
  std::vector<long long> b(a.rbegin(), a.rend());
  write("two.dat", pack212(interleave({a, b}, {1, 1})));
  std::string header = "two 2 360 " + std::to_string(a.size()) + "\n";
  header += "two.dat 212 200(4)/mV 12 0 0 " + checksum(a) + " 0 A\n";
  header += "two.dat 212 100/mV 12 0 0 " + checksum(b) + " 0 B\n";
  const std::string hea = write("two.hea", header);
  // Repeats the reader's rule in the same order of operations, so the results can be compared for
  // equality and not just closeness. The missing mark becomes NaN before the baseline or gain is
  // applied.
  const auto expected = [](const std::vector<long long>& adc, double gain, double baseline) {
    std::vector<double> out;
    out.reserve(adc.size());
    for (long long v : adc)
      out.push_back(v == -2048 ? std::nan("") : (static_cast<double>(v) - baseline) / gain);
    return out;
  };
  const struct {
    const char* channel;
    std::vector<double> whole;
  } cases[] = {{"A", expected(a, 200, 4)}, {"B", expected(b, 100, 0)}};
  for (const auto& c : cases) {
    for (std::size_t from : {0UL, 1UL, 2UL, 5UL}) {
      record_file::Options options;
      options.channel = c.channel;
      options.from = from;
      // The window from 5 also stops one sample before the end, at 10 of 11, while the others run
      // to the last frame. It starts on the missing sample itself.
      options.to = a.size() - (from == 5 ? 1 : 0);
      const record_file::Result got = record_file::read(hea, options);
      ASSERT_TRUE(got.ok) << got.error;
      const std::vector<double> want(c.whole.begin() + static_cast<std::ptrdiff_t>(from),
                                     c.whole.begin() + static_cast<std::ptrdiff_t>(*options.to));
      ASSERT_EQ(got.record.samples.size(), want.size()) << c.channel << " from " << from;
      for (std::size_t i = 0; i < want.size(); ++i) {
        if (std::isnan(want[i]))
          EXPECT_TRUE(std::isnan(got.record.samples[i])) << c.channel << " sample " << from + i;
        else
          EXPECT_EQ(got.record.samples[i], want[i]) << c.channel << " sample " << from + i;
      }
      // Into a buffer an earlier, longer read left full: none of it may show.
      const record_file::Result reused =
          record_file::read(hea, options, std::vector<double>(64, 99.0));
      ASSERT_TRUE(reused.ok) << reused.error;
      ASSERT_EQ(reused.record.samples.size(), want.size());
      // NaN never equals itself, so the two results are compared as bytes. This also asks that a
      // missing sample gets the same NaN bits with or without a reused buffer.
      EXPECT_EQ(std::memcmp(reused.record.samples.data(), got.record.samples.data(),
                            want.size() * sizeof(double)),
                0)
          << c.channel << " from " << from;
    }
  }
  // Long runs of -1 (every bit of a value set) on both halves: sums that would overflow
  // any count not emptied in time.
  const std::vector<long long> ones(3001, -1);
  std::vector<long long> mixed(3001, -1);
  // Samples 0, 7, 14 and so on are 2047, 429 of them, with -1 in between. Their sum of 875591
  // wraps past 16 bits to a checksum of 23623.
  for (std::size_t i = 0; i < mixed.size(); i += 7) mixed[i] = 2047;
  write("ones.dat", pack212(interleave({ones, mixed}, {1, 1})));
  const std::string onesHea =
      write("ones.hea", "ones 2 360 3001\nones.dat 212 200 12 0 0 " + checksum(ones) +
                            " 0 A\nones.dat 212 200 12 0 0 " + checksum(mixed) + " 0 B\n");
  for (const char* channel : {"A", "B"}) {
    record_file::Options options;
    options.channel = channel;
    options.from = 1;
    options.to = 2;
    // One sample is asked for, yet the checksum covers the whole signal, so the reader has to go
    // through all 3001 frames to confirm it.
    options.checkWhole = true;
    const record_file::Result got = record_file::read(onesHea, options);
    EXPECT_TRUE(got.ok) << channel << ": " << got.error;
  }
  // A window checked as the whole signal: each half's sum, its negative values and the
  // missing mark's included, is the header's; B's checksum one more is refused with the
  // sum B's samples give.
  std::vector<long long> oneMore = b;
  // An extra value is added to the list for the sum alone and the signal file stays as it is. B's
  // samples add up to -2031, the missing mark counted as -2048, and the damaged header says -2030.
  oneMore.push_back(1);
  const std::string bad =
      write("two-damaged.hea",
            "two 2 360 " + std::to_string(a.size()) + "\ntwo.dat 212 200(4)/mV 12 0 0 " +
                checksum(a) + " 0 A\ntwo.dat 212 100/mV 12 0 0 " + checksum(oneMore) + " 0 B\n");
  for (const auto& c : cases) {
    record_file::Options options;
    options.channel = c.channel;
    options.from = 3;
    options.to = 4;
    options.checkWhole = true;
    const record_file::Result got = record_file::read(hea, options);
    EXPECT_TRUE(got.ok) << c.channel << ": " << got.error;
    const record_file::Result refused = record_file::read(bad, options);
    // The damaged header still reads for A: a wrong checksum on one signal does not refuse another
    // that was asked for.
    if (std::string(c.channel) == "A") {
      EXPECT_TRUE(refused.ok) << refused.error;
    } else {
      EXPECT_NE(refused.error.find("(they give " + checksum(b) + ")"), std::string::npos)
          << refused.error;
    }
  }
}

// Every 12-bit value on both halves of the pairs, in a long enough run that reads take
// their values eight at a time, from windows that start and end anywhere within an
// eight: each value, NaN for the missing mark, and the window's sums the checksum adds
// (one more in the header must be refused).
TEST_F(RecordFile, Wfdb212EveryValueOnEitherHalfFromAnyWindow) {
  // The 13 extra frames repeat the first values and leave a tail of five after the last full eight
  // (4109 = 8 * 513 + 5), so the end of the signal is not on a step either.
  const std::size_t n = 4096 + 13;
  std::vector<long long> a(n);
  std::vector<long long> b(n);
  for (std::size_t i = 0; i < n; ++i) {
    // An odd multiplier has no factor in common with 4096, so the first 4096 indices give every
    // 12-bit value exactly once, in scattered order. The two signals use different multipliers: at
    // index 1 they hold -1017 and 951.
    a[i] = static_cast<long long>(i * 1031 % 4096) - 2048;
    b[i] = static_cast<long long>(i * 2999 % 4096) - 2048;
  }
  write("all.dat", pack212(interleave({a, b}, {1, 1})));
  // Both headers describe the same signal file and differ in B's checksum alone, so a refusal can
  // come from nothing else.
  const auto header = [&](const std::string& sumB) {
    return "all 2 360 " + std::to_string(n) + "\nall.dat 212 200(4)/mV 12 0 0 " + checksum(a) +
           " 0 A\nall.dat 212 100/mV 12 0 0 " + sumB + " 0 B\n";
  };
  const std::string hea = write("all.hea", header(checksum(b)));
  std::vector<long long> oneMore = b;
  oneMore.push_back(1);
  const std::string bad = write("all-damaged.hea", header(checksum(oneMore)));
  const struct {
    const char* channel;
    const std::vector<long long>& adc;
    double gain, baseline;
  } signals[] = {{"A", a, 200, 4}, {"B", b, 100, 0}};
  // Whole signal, ends cut by one or a few samples, and short windows of 17, 9, 10 and exactly 8
  // values, from starts on and off a multiple of eight.
  const std::pair<std::size_t, std::size_t> windows[] = {
      {0, n}, {1, n}, {7, n - 3}, {8, 8 + 17}, {3, 3 + 9}, {5, 5 + 10}, {100, 100 + 8}};
  for (const auto& signal : signals) {
    for (const auto& [from, to] : windows) {
      record_file::Options options;
      options.channel = signal.channel;
      options.from = from;
      options.to = to;
      options.checkWhole = true;
      const record_file::Result got = record_file::read(hea, options);
      ASSERT_TRUE(got.ok) << got.error;
      ASSERT_EQ(got.record.samples.size(), to - from);
      for (std::size_t i = from; i < to; ++i) {
        const long long v = signal.adc[i];
        const double x = got.record.samples[i - from];
        if (v == -2048)
          EXPECT_TRUE(std::isnan(x)) << signal.channel << " sample " << i;
        else
          EXPECT_EQ(x, (static_cast<double>(v) - signal.baseline) / signal.gain)
              << signal.channel << " sample " << i;
      }
      const record_file::Result refused = record_file::read(bad, options);
      // B's sum is the damaged one, so A must pass and B must be refused from whichever window the
      // read starts.
      EXPECT_EQ(refused.ok, std::string(signal.channel) == "A")
          << signal.channel << " from " << from;
    }
  }
}

// Format 16 with a byte offset, two samples a frame for the second signal, and neither
// the number of samples nor the units given.
TEST_F(RecordFile, Wfdb16FramesAndOffset) {
  std::vector<double> twice;
  // Two values for each sample of the block, the second negated. Swapping the two places within a
  // frame would flip the signs.
  for (double x : samples) twice.insert(twice.end(), {x, -x});
  std::vector<long long> a = quantise(samples, 1000, -50);
  std::vector<long long> b = quantise(twice, 1000, 0);
  // The six filler bytes 0x7f would read as large samples if the offset were ignored. A frame
  // behind them holds one value of the first signal and two of the second.
  write("r16.dat", std::string(6, '\x7f') + pack16(interleave({a, b}, {1, 2})));
  // With no sample count, the length has to come from the file's size after the offset, divided by
  // the three-sample frame.
  std::string header = "r16 2 250\n";
  header += "r16.dat 16+6 1000(-50) 16 0 0 " + checksum(a) + " 0 ECG\n";
  header += "r16.dat 16x2+6 1000 16 0 0 " + checksum(b) + " 0 ECG fast\n";
  std::string hea = write("r16.hea", header);
  record_file::Record ecgSignal = readOk(hea, "ECG");
  EXPECT_EQ(ecgSignal.format, "wfdb-16");
  EXPECT_EQ(ecgSignal.frequencyHz, 250);
  EXPECT_EQ(ecgSignal.units, "mV");
  expectNear(ecgSignal.samples, samples, 1e-12, "ECG");
  record_file::Record fast = readOk(hea, "2");
  // The header's 250 is the frame rate. Two samples a frame make this signal 500 Hz.
  EXPECT_EQ(fast.frequencyHz, 500);
  expectNear(fast.samples, twice, 1e-12, "ECG fast");
}

// ---- EDF ------------------------------------------------------------------------------------

// 1080 samples: three one-second records at 360 Hz, the block and its start again.
std::vector<double> threeSeconds(const std::vector<double>& block) {
  std::vector<double> v = block;
  // The 56 samples fill up the last record: 1024 + 56 = 3 * 360. EDF stores whole data records, so
  // a shorter signal would not fit the layout.
  v.insert(v.end(), block.begin(), block.begin() + 56);
  return v;
}

TEST_F(RecordFile, EdfAndEdfPlusInPhysicalUnits) {
  std::vector<double> want = threeSeconds(samples);
  std::vector<int> slow;
  slow.reserve(270);
  // A ramp from -10000 to 16900, 90 values for each of three records. A skipped or repeated sample
  // would show as a wrong step.
  for (int i = 0; i < 270; ++i) slow.push_back(i * 100 - 10000);
  EdfSignal ecgSignal{"ECG", "mV", -5, 5, -32768, 32767, 360, edfDigital(want, -5, 5)};
  // Equal physical and digital ranges make the physical value the stored number itself, so the
  // ramp can be compared without rounding.
  EdfSignal resp{"Resp", "Ohm/s", -32768, 32767, -32768, 32767, 90, slow};
  // One digital step is about 0.00015 mV. Rounding to the nearest step costs at most half of it,
  // which is the tolerance used below.
  const double quantum = 10.0 / 65535;

  std::string plain = write("plain.edf", edf({ecgSignal, resp}, 3, 1));
  record_file::Record e = readOk(plain);
  EXPECT_EQ(e.format, "edf");
  EXPECT_EQ(e.frequencyHz, 360);
  EXPECT_EQ(e.units, "mV");
  EXPECT_EQ(e.channelName, "ECG");
  expectNear(e.samples, want, quantum / 2 + 1e-12, "ECG");
  EXPECT_EQ(readOk(plain, "1").samples, e.samples);
  // The buffer handed in is longer than the signal and full of 99, so the reader has to shrink it
  // to 1080 and overwrite what remains.
  EXPECT_EQ(record_file::read(plain, {}, std::vector<double>(5000, 99.0)).record.samples,
            e.samples);

  // A slower channel comes at its own rate, not repeated to the fastest one's.
  record_file::Record r = readOk(plain, "Resp");
  EXPECT_EQ(r.frequencyHz, 90);
  EXPECT_EQ(r.units, "Ohm/s");
  expectNear(r.samples, {slow.begin(), slow.end()}, 1e-9, "Resp");

  // The annotation signal comes first in the file, yet the default channel must be the ECG. The
  // upper-case extension must be recognised as well.
  std::string plus = write("plus.EDF", edf({annotations(3, 8), ecgSignal}, 3, 1, "EDF+C"));
  record_file::Record p = readOk(plus);
  EXPECT_EQ(p.format, "edf+");
  EXPECT_EQ(p.channelName, "ECG");
  expectNear(p.samples, want, quantum / 2 + 1e-12, "EDF+ ECG");
}

// ---- Text -----------------------------------------------------------------------------------

TEST_F(RecordFile, TextOfAnyLengthAndCsvChannels) {
  std::string lines;
  std::string csv = "time,MLII\n";
  for (int r = 0; r < 3; ++r)
    for (std::size_t i = 0; i < samples.size(); ++i) {
      lines += num(samples[i]) + "\n";
      csv += std::to_string(i) + "," + num(samples[i]) + "\n";
    }
  record_file::Record t = readOk(write("long.txt", lines));
  EXPECT_EQ(t.format, "text");
  // Plain text carries no sampling rate, and 0 stands for unknown.
  EXPECT_EQ(t.frequencyHz, 0);
  ASSERT_EQ(t.samples.size(), 3 * samples.size());
  // The last repeat is compared with no tolerance, which shows that nothing was lost or shifted
  // before it.
  expectNear({t.samples.end() - 1024, t.samples.end()}, samples, 0, "text");

  std::string csvPath = write("long.csv", csv);
  record_file::Record byName = readOk(csvPath, "MLII");
  EXPECT_EQ(byName.format, "csv");
  EXPECT_EQ(byName.channelName, "MLII");
  EXPECT_EQ(byName.samples, t.samples);
  // Selecting by number gives the same samples as selecting by name. Here the header row is passed
  // over by an explicit option.
  record_file::Options byNumber;
  byNumber.channel = "2";
  byNumber.text.skipHeader = true;
  EXPECT_EQ(record_file::read(csvPath, byNumber).record.samples, t.samples);
}

// ---- Errors ---------------------------------------------------------------------------------

struct ErrorCase {
  const char* what;
  std::string path;
  std::string channel;
  std::string error;
};

// Reports each failing case under its label and goes on to the next, so one run shows every wrong
// message in the table.
void expectErrors(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    record_file::Options options;
    options.channel = c.channel;
    record_file::Result r = record_file::read(c.path, options);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_NE(r.error.find(c.error), std::string::npos) << c.what << ": " << r.error;
  }
}

TEST_F(RecordFile, ErrorsNameTheFileAndWhatIsWrong) {
  // Interleaved, the frames are (1,3) and (2,4), so signal 1 adds up to 3 and signal 2 to 7. The
  // first header below gives these sums, and the damaged one gives 4 for signal 1.
  write("two.dat", pack212(interleave({{1, 2}, {3, 4}}, {1, 1})));
  write("two.hea", "two 2 360 2\ntwo.dat 212 200 12 0 0 3 0 MLII\ntwo.dat 212 200 12 0 0 7 0 V5\n");
  write("damaged.hea", "damaged 2 360 2\ntwo.dat 212 200 12 0 0 4 0 MLII\ntwo.dat 212\n");
  write("short.dat", pack16({1, 2, 3}));
  // Says 4 samples where the file written above has 3.
  write("short.hea", "short 1 360 4\nshort.dat 16 200 16 0 0 0 0 MLII\n");
  write("empty.dat", "");
  write("empty.hea", "empty 1 360\nempty.dat 16 200 16 0 0 0 0 MLII\n");
  write("nodat.hea", "nodat 1 360 4\ngone.dat 16 200 16 0 0 0 0 MLII\n");
  // No f310.dat is written. The expected message is about the format, so the format has to be
  // judged before the signal file's absence.
  write("f310.hea", "f310 1 360 4\nf310.dat 310 200 10 0 0 0 0 MLII\n");
  write("segments.hea", "segments/2 1 360 8\nseg_1 4\nseg_2 4\n");
  std::vector<double> want = threeSeconds(samples);
  EdfSignal e{"ECG", "mV", -5, 5, -32768, 32767, 360, edfDigital(want, -5, 5)};
  EdfSignal resp{"Resp", "uV", 0, 1, 0, 1, 90, std::vector<int>(270, 0)};
  std::string twoSignals = edf({e, resp}, 3, 1);
  write("two.edf", twoSignals);
  write("plus.edf", edf({annotations(3, 8), e}, 3, 1, "EDF+C"));
  // Long enough for a 256-byte header, so the refusal comes from the version field and not from
  // the length.
  write("garbage.edf", std::string(600, 'x'));
  write("inf.txt", "1\ninf\n");
  // A single blank line holds no value and must count as an empty file.
  write("empty.txt", "\n");

  const std::string d = dir.string() + "/";
  expectErrors({
      {"missing text", d + "gone.txt", "", "gone.txt: cannot open: No such file"},
      {"missing header", d + "gone.hea", "", "gone.hea: cannot open: No such file"},
      {"missing EDF", d + "gone.edf", "", "gone.edf: cannot open: No such file"},
      {"missing signal file", d + "nodat.hea", "",
       "its signal file " + d + "gone.dat cannot be opened"},
      {"unknown name", d + "two.hea", "V1",
       "no channel named \"V1\": the record has 1 \"MLII\", 2 \"V5\""},
      {"number 0", d + "two.hea", "0", "no channel 0 (channels count from 1)"},
      {"number past the last", d + "two.hea", "3",
       "no channel 3 (channels count from 1): the record has 1 \"MLII\", 2 \"V5\""},
      {"unknown EDF channel", d + "two.edf", "II",
       "no channel named \"II\": the record has 1 \"ECG\", 2 \"Resp\""},
      {"EDF+ annotations are no channel", d + "plus.edf", "EDF Annotations",
       "the record has 1 \"ECG\""},
      {"WFDB format not read", d + "f310.hea", "",
       "format 310, which is not read (formats read: 212, 16"},
      {"checksum", d + "damaged.hea", "",
       "two.dat: the samples of signal 1 do not add up to the header's checksum 4 (they give 3)"},
      {"several segments", d + "segments.hea", "", "a record of several segments"},
      {"infinity in text", d + "inf.txt", "", "inf.txt:2: \"inf\" is an infinity"},
      {"signal file cut short", d + "short.dat", "",
       "holds 3 samples of signal 1, the header " + d + "short.hea gives 4"},
      {"empty signal file", d + "empty.hea", "", "no samples in channel 1 \"MLII\""},
      {"empty text", d + "empty.txt", "", "no samples: the file is empty"},
      {"not EDF", d + "garbage.edf", "", "garbage.edf: the version field \"xxxxxxxx\" is not 0"},
  });
  // The text column can be given through the channel or through the text options. Giving both is
  // refused even though they agree here.
  record_file::Options column;
  column.channel = "2";
  column.text.column = 2;
  EXPECT_NE(record_file::read(d + "inf.txt", column).error.find("both given"), std::string::npos);
}

// A header is untrusted: every field out of its form or range is refused before a sample is
// read, naming the file, the field and the value. Each case edits one field of a good record.
TEST_F(RecordFile, UntrustedHeadersAreRefusedNamingTheField) {
  std::vector<long long> adc = quantise(samples, 200, 0);
  write("r.dat", pack16(adc));
  const std::string sum = checksum(adc);
  // The arguments of expectErrors are built in full before the first read, so every case needs a
  // file of its own. With a shared name, all the cases would read the last header written.
  auto wfdb = [&](const std::string& recordLine, const std::string& signalLine) {
    static int n = 0;
    std::string name = "m" + std::to_string(n++) + ".hea";
    return write(name, recordLine + "\n" + signalLine + "\n");
  };
  const std::string good = "r.dat 16 200(0)/mV 16 0 0 " + sum + " 0 ECG";
  // The unedited header must be accepted first. Otherwise the refusals below could come from
  // something other than the field each case changes.
  ASSERT_EQ(readOk(wfdb("r 1 360 1024", good)).samples.size(), 1024U);

  std::vector<double> three = threeSeconds(samples);
  EdfSignal e{"ECG", "mV", -5, 5, -32768, 32767, 360, edfDigital(three, -5, 5)};
  const std::string edfGood = edf({e}, 3, 1);
  ASSERT_EQ(readOk(write("good.edf", edfGood)).samples.size(), 1080U);
  // The EDF with the field at `offset` of `width` bytes replaced.
  auto edfWith = [&](std::size_t offset, std::size_t width, const std::string& value) {
    static int n = 0;
    std::string bytes = edfGood;
    bytes.replace(offset, width, field(value, width));
    return write("m" + std::to_string(n++) + ".edf", bytes);
  };

  // Offsets in the EDF cases follow the layout edf() writes. Asking for 361 samples a record
  // leaves 1080 samples at 2 and a part, as does cutting 100 bytes, or 50 samples. The header size
  // must be 256 * 2 = 512 for one signal. In the WFDB control byte case, the record line takes 8
  // bytes and the bad byte is at 25 in the next line, hence byte 33 counted from 0.
  expectErrors({
      {"frequency inf", wfdb("r 1 inf 1024", good), "", "the sampling frequency \"inf\""},
      {"frequency 0", wfdb("r 1 0 1024", good), "", "the sampling frequency \"0\" is not"},
      {"frequency nan", wfdb("r 1 nan", good), "", "the sampling frequency \"nan\""},
      {"frequency 1e999", wfdb("r 1 1e999", good), "", "the sampling frequency \"1e999\""},
      {"counter frequency", wfdb("r 1 360/-5", good), "", "the counter frequency \"-5\""},
      {"signals 0", wfdb("r 0 360", good), "", "the number of signals \"0\" is out of its range"},
      {"signals huge", wfdb("r 99999999999 360", good), "", "the number of signals"},
      {"samples negative", wfdb("r 1 360 -4", good), "", "the number of samples \"-4\""},
      {"gain inf", wfdb("r 1 360", "r.dat 16 inf/mV 16 0 0 " + sum + " 0 ECG"), "",
       "the gain \"inf\""},
      {"gain negative", wfdb("r 1 360", "r.dat 16 -200 16 0 0"), "", "the gain \"-200\""},
      {"gain absurd", wfdb("r 1 360", "r.dat 16 1e300 16"), "", "the gain \"1e300\""},
      {"gain hexadecimal", wfdb("r 1 360", "r.dat 16 0x10 16"), "", "the gain \"0x10\""},
      {"baseline", wfdb("r 1 360", "r.dat 16 200(1e9)/mV 16"), "", "the baseline \"1e9\""},
      {"resolution", wfdb("r 1 360", "r.dat 16 200 40 0"), "",
       "the ADC resolution \"40\" is out of its range 0..16"},
      {"ADC zero", wfdb("r 1 360", "r.dat 16 200 16 99999"), "",
       "the ADC zero \"99999\" is out of its range -32768..32767"},
      {"ADC zero nan", wfdb("r 1 360", "r.dat 16 200 16 nan"), "", "the ADC zero \"nan\""},
      {"initial value", wfdb("r 1 360", "r.dat 16 200 16 0 x"), "", "the initial value \"x\""},
      {"checksum", wfdb("r 1 360", "r.dat 16 200 16 0 0 70000"), "", "the checksum \"70000\""},
      {"block size", wfdb("r 1 360", "r.dat 16 200 16 0 0 0 -1"), "", "the block size \"-1\""},
      {"samples per frame", wfdb("r 1 360", "r.dat 16x0 200"), "", "samples per frame \"0\""},
      {"samples per frame huge", wfdb("r 1 360", "r.dat 16x9999999999 200"), "",
       "samples per frame \"9999999999\""},
      {"skew", wfdb("r 1 360", "r.dat 16:-3 200"), "", "the skew \"-3\""},
      {"byte offset", wfdb("r 1 360", "r.dat 16+-6 200"), "", "the byte offset \"-6\""},
      {"byte offset past the file", wfdb("r 1 360", "r.dat 16+99999 200"), "",
       "fewer than the 99999 to skip"},
      {"no format", wfdb("r 1 360", "r.dat"), "", "gives no format after the file name"},
      {"signal file /dev/zero", wfdb("r 1 360", "/dev/zero 16 200"), "", "not a regular file"},
      {"signal file a directory", wfdb("r 1 360", ". 16 200"), "", "a directory"},
      {"control byte in a description", wfdb("r 1 360", "r.dat 16 200 16 0 0 0 0 E\x01G"), "",
       "byte 33 (0x01) is not text"},
      {"EDF records 0", edfWith(236, 8, "0"), "", "the number of data records \"0\""},
      {"EDF records -1", edfWith(236, 8, "-1"), "",
       "the number of data records \"-1\" means unknown"},
      {"EDF records halved", edfWith(236, 8, "1"), "",
       "the header's number of data records is 1, the file's size gives 3"},
      {"EDF records doubled", edfWith(236, 8, "6"), "",
       "the header's number of data records is 6, the file's size gives 3"},
      {"EDF duration 0", edfWith(244, 8, "0"), "", "the duration of a data record \"0\""},
      {"EDF duration inf", edfWith(244, 8, "inf"), "", "the duration of a data record \"inf\""},
      {"EDF header size", edfWith(184, 8, "68"), "", "the header size \"68\" is not 512"},
      {"EDF signals", edfWith(252, 4, "9999"), "", "the number of signals \"9999\""},
      {"EDF samples a record", edfWith(256 + 216, 8, "361"), "",
       "the file's size gives 2 and a part"},
      {"EDF digital range", edfWith(256 + 120, 8, "-99999"), "",
       "signal 1's digital range \"-99999 to 32767\""},
      {"EDF physical range", edfWith(256 + 104, 8, "5"), "",
       "signal 1's physical range \"5 to 5\""},
      {"EDF cut short", write("cut.edf", edfGood.substr(0, edfGood.size() - 100)), "",
       "the file's size gives 2 and a part"},
      {"EDF a control byte", edfWith(8, 1, "\x07"), "", "byte 8 (0x07) is not text"},
  });
}

// Oddities a reader takes as they are leave standard output alone: it carries JSON.
TEST_F(RecordFile, NothingReachesStandardOutput) {
  std::vector<double> three = threeSeconds(samples);
  EdfSignal e{"ECG", "mV", -5, 5, -32768, 32767, 360, edfDigital(three, -5, 5)};
  // Annotation signals of two sizes sit on both sides of the ECG, so finding the ECG's place
  // within a record has to allow for each signal's own width.
  std::string twoNotes =
      write("notes.edf", edf({annotations(3, 8), e, annotations(3, 4)}, 3, 1, "EDF+C"));
  write("u.dat", pack16({1, 2}));
  // Gain 0 with ADC zero 5: the stored 1 and 2 must come back as -4 and -3 with one warning, which
  // belongs in the result and not in the output.
  std::string uncalibrated = write("u.hea", "u 1 360 2\nu.dat 16 0 16 5\n");
  testing::internal::CaptureStdout();
  record_file::Result notes = record_file::read(twoNotes, {});
  record_file::Result adu = record_file::read(uncalibrated, {});
  // The capture ends before the other assertions, because googletest prints its own failure
  // messages to standard output and they would be caught too.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(notes.ok) << notes.error;
  expectNear(notes.record.samples, three, 10.0 / 65535, "two annotation signals");
  ASSERT_TRUE(adu.ok) << adu.error;
  EXPECT_EQ(adu.record.samples, (std::vector<double>{-4, -3}));
  EXPECT_EQ(adu.warnings.size(), 1U);
}

// Special files never block or stream without end.
TEST_F(RecordFile, OnlyRegularFilesAreRead) {
  // Opening a FIFO for reading with no writer normally blocks, so a reader that opens first and
  // checks later could hang this test.
  std::string fifo = (dir / "fifo.edf").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  write("fifo.hea", "fifo 1 360\nfifo.edf 16 200\n");
  expectErrors({
      {"a FIFO as EDF", fifo, "", "not a regular file"},
      {"a FIFO as signal file", (dir / "fifo.hea").string(), "", "not a regular file"},
      {"a FIFO as text", (dir / "fifo").string() + ".edf.txt", "", "cannot open"},
      {"a directory", dir.string() + ".hea", "", ""},
      {"/dev/zero as text", "/dev/zero", "", "not a regular file"},
  });
  // The .txt name sends the same kind of special file down the text path, after the EDF and WFDB
  // cases above.
  ASSERT_EQ(mkfifo((dir / "fifo.txt").c_str(), 0600), 0);
  expectErrors({{"a FIFO as text", (dir / "fifo.txt").string(), "", "not a regular file"}});
}

// ---- Gaps, text that is not UTF-8, odd files ---------------------------------------------------

// Missing samples are NaN wherever they come from, and counted.
TEST_F(RecordFile, MissingSamplesAreNaNAndCounted) {
  // Value -32768 marks a missing sample in format 16. It still counts towards the checksum: 100 +
  // 200 - 32768 + 300 = -32168, as the header below says.
  write("nan.dat", pack16({100, 200, -32768, 300}));
  write("nan.hea", "nan 1 360 4\nnan.dat 16 100 16 0 0 -32168 0 MLII\n");
  // One value is missing on either half of a byte pair. The marks enter the sum here too: -2048 +
  // 5 + 6 - 2048 = -4085.
  write("gap212.dat", pack212({-2048, 5, 6, -2048}));
  write("gap212.hea", "gap212 1 360 4\ngap212.dat 212 1 12 0 0 -4085 0 II\n");
  // An empty cell and the word nan both count as missing, and the rows after them keep their
  // place.
  write("nan.csv", "t,ECG\n0,1.5\n1,\n2,nan\n3,2\n");
  // EDF+D: records at 0 s and 2 s, a 1 s gap between them.
  std::vector<int> digital(720, 0);
  EdfSignal e{"ECG", "mV", -32768, 32767, -32768, 32767, 360, digital};
  EdfSignal notes = annotations(2, 8);
  std::string tal = std::string("+2\x14\x14", 4);
  tal.resize(16, '\0');
  // The helper gave the second record the onset +1. Its eight words, 8 to 15, are overwritten with
  // +2, which leaves the second from 1 to 2 without data.
  for (std::size_t i = 0; i < 8; ++i)
    notes.digital[8 + i] = static_cast<int16_t>(static_cast<uint8_t>(tal[2 * i]) |
                                                static_cast<uint8_t>(tal[2 * i + 1]) << 8);
  std::string gaps = write("gaps.edf", edf({notes, e}, 2, 1, "EDF+D"));

  record_file::Record w = readOk((dir / "nan.hea").string());
  ASSERT_EQ(w.samples.size(), 4U);
  EXPECT_EQ(w.samples[1], 2.0);
  EXPECT_TRUE(std::isnan(w.samples[2]));
  EXPECT_EQ(w.missingSamples, 1U);
  EXPECT_EQ(readOk((dir / "gap212.hea").string()).missingSamples, 2U);

  record_file::Record c = readOk((dir / "nan.csv").string(), "ECG");
  ASSERT_EQ(c.samples.size(), 4U);
  EXPECT_EQ(c.missingSamples, 2U);
  EXPECT_EQ(c.samples[3], 2.0);

  record_file::Record g = readOk(gaps);
  // Two stored records become three seconds: samples 0 to 359, then 360 missing ones, then the
  // second record from 720.
  ASSERT_EQ(g.samples.size(), 3 * 360U);
  EXPECT_EQ(g.missingSamples, 360U);
  EXPECT_TRUE(std::isnan(g.samples[360]) && std::isnan(g.samples[719]));
  EXPECT_EQ(g.samples[359], 0.0);
  EXPECT_EQ(g.samples[720], 0.0);
  // A window across the gap counts from the record's start.
  record_file::Options window;
  // Samples 700 to 719 lie in the gap and 720 to 729 in the second record, hence 20 missing. The
  // count covers the window and not the whole record.
  window.from = 700;
  window.to = 730;
  record_file::Result part = record_file::read(gaps, window);
  ASSERT_TRUE(part.ok) << part.error;
  EXPECT_EQ(part.record.firstSample, 700U);
  EXPECT_EQ(part.record.missingSamples, 20U);
  // Whether every sample is a finite single, as allFiniteInSingle says: false with a gap.
  EXPECT_FALSE(w.allFiniteSingles);
  EXPECT_FALSE(c.allFiniteSingles);
  EXPECT_FALSE(part.record.allFiniteSingles);
  // This window ends exactly where the gap begins, so it holds no NaN although the record does.
  window.to = 360;
  window.from = 0;
  const record_file::Result before = record_file::read(gaps, window);
  ASSERT_TRUE(before.ok) << before.error;
  EXPECT_TRUE(before.record.allFiniteSingles);
}

// An EDF+D file's onsets are kept between windows once the file has settled: windows read
// from them agree with the first read, and a rewrite of the same size (another onset) is
// read anew, never placed by the onsets kept.
TEST_F(RecordFile, EdfPlusDOnsetsKeptUntilTheFileChanges) {
  std::vector<int> digital(720);
  // Each stored value is its own index, and the ranges below make the physical value equal to it,
  // so a sample shows which place in the file it came from.
  for (std::size_t i = 0; i < digital.size(); ++i) digital[i] = static_cast<int>(i);
  const EdfSignal e{"ECG", "mV", -32768, 32767, -32768, 32767, 360, digital};
  // Rewrites the same path with another onset for the second record. The onsets used are both two
  // characters long, so neither the file size nor anything else in it changes.
  auto writeWithSecondAt = [&](const char* onset) {
    EdfSignal notes = annotations(2, 8);
    std::string tal = std::string(onset) + "\x14\x14";
    tal.resize(16, '\0');
    for (std::size_t i = 0; i < 8; ++i)
      notes.digital[8 + i] = static_cast<int16_t>(static_cast<uint8_t>(tal[2 * i]) |
                                                  static_cast<uint8_t>(tal[2 * i + 1]) << 8);
    return write("kept.edf", edf({notes, e}, 2, 1, "EDF+D"));
  };
  auto windowOf = [](const std::string& path, std::size_t from, std::size_t to) {
    record_file::Options window;
    window.from = from;
    window.to = to;
    const record_file::Result got = record_file::read(path, window);
    EXPECT_TRUE(got.ok) << got.error;
    return got.record.samples;
  };
  // Plain vector comparison would fail at the gap, where NaN is not equal to NaN. Two NaNs at the
  // same place count as equal here.
  auto same = [](const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](double x, double y) {
             return x == y || (std::isnan(x) && std::isnan(y));
           });
  };
  const std::string path = writeWithSecondAt("+2");
  const std::vector<double> fresh = readOk(path).samples;
  ASSERT_EQ(fresh.size(), 3 * 360U);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // settled: its onsets kept
  EXPECT_TRUE(same(windowOf(path, 700, 1000), {fresh.begin() + 700, fresh.begin() + 1000}));
  EXPECT_TRUE(same(readOk(path).samples, fresh));
  // From here the onsets kept for the old content are wrong. Using them would put the second
  // record at sample 720 in place of 1080.
  writeWithSecondAt("+3");
  const std::vector<double> moved = readOk(path).samples;
  // An onset of 3 s leaves a gap of two seconds, so the record spans four: data to 359, a gap to
  // 1079, then data again.
  ASSERT_EQ(moved.size(), 4 * 360U);
  EXPECT_EQ(moved[1080], 360.0);  // the second data record's first sample, a second later
  EXPECT_TRUE(same(windowOf(path, 1000, 1200), {moved.begin() + 1000, moved.begin() + 1200}));
}

// Real headers hold Latin-1 bytes (0xB0, the degree sign; 0xB5, micro): read into UTF-8.
TEST_F(RecordFile, Latin1HeaderTextBecomesUtf8) {
  write("t.dat", pack16({1, 2, 3, 4}));
  // The literal is split after \xb0 because a following C would be read as another hex digit. The
  // frames are (1,2) and (3,4), so the checksums are 4 and 6.
  write("t.hea",
        "t 2 100 2\nt.dat 16 10/\xb0"
        "C 16 0 0 4 0 Temp \xb5\nt.dat 16 10/\xc2\xb5V 16 0 0 6 0 ok\n");
  record_file::Record temp = readOk((dir / "t.hea").string());
  EXPECT_EQ(temp.units,
            "\xc2\xb0"
            "C");
  EXPECT_EQ(temp.channelName, "Temp \xc2\xb5");
  // Bytes that are already valid UTF-8 must pass unchanged. Converting them as Latin-1 would
  // encode the micro sign twice.
  EXPECT_EQ(readOk((dir / "t.hea").string(), "ok").units, "\xc2\xb5V");  // already UTF-8

  std::vector<double> three = threeSeconds(samples);
  EdfSignal e{"ECG", "\xb5V", -5, 5, -32768, 32767, 360, edfDigital(three, -5, 5)};
  EXPECT_EQ(readOk(write("l1.edf", edf({e}, 3, 1))).units, "\xc2\xb5V");
  // Messages quoting a header's bytes are UTF-8 too.
  write("bad.hea", "bad 1 \xb0\n");
  record_file::Result r = record_file::read((dir / "bad.hea").string(), {});
  EXPECT_NE(r.error.find("the sampling frequency \"\xc2\xb0\""), std::string::npos) << r.error;
}

// What a header says that its file does not bear out.
TEST_F(RecordFile, HeadersThatMiscountTheSamples) {
  std::vector<long long> adc = {1, 2, 3, 4, 5, 6};
  write("u.dat", pack16(adc));
  // The header says 4 samples, but its checksum of 21 is the sum of all six in the file. The sum
  // sides with the file, so the count is refused.
  write("under.hea", "u 1 360 4\nu.dat 16 1 16 0 0 " + checksum(adc) + " 0 ECG\n");
  // Here the checksum 10 is 1 + 2 + 3 + 4, so the header's count and sum agree on the first four
  // samples. The read succeeds and the two further samples bring a warning.
  write("more.hea", "u 1 360 4\nu.dat 16 1 16 0 0 10 0 ECG\n");
  expectErrors({{"understated", (dir / "under.hea").string(), "",
                 "the header gives 4 samples of signal 1, but the signal file " +
                     (dir / "u.dat").string() + " holds 6"}});
  // An odd count in 212 ends in a byte pair whose pad is no sample of the record's.
  write("odd.dat", pack212({1, 2, 3}));
  // Three values take two groups of three bytes, which have room for four. The count of 3 tells
  // the reader that the fourth is padding, so there must be no warning about a longer file.
  write("odd.hea", "odd 1 360 3\nodd.dat 212 1 12 0 0 6 0 ECG\n");
  record_file::Result odd = record_file::read((dir / "odd.hea").string(), {});
  ASSERT_TRUE(odd.ok) << odd.error;
  EXPECT_EQ(odd.record.samples, (std::vector<double>{1, 2, 3}));
  EXPECT_TRUE(odd.warnings.empty()) << odd.warnings[0];
  record_file::Result more = record_file::read((dir / "more.hea").string(), {});
  ASSERT_TRUE(more.ok) << more.error;
  EXPECT_EQ(more.record.samples.size(), 4U);
  ASSERT_EQ(more.warnings.size(), 1U);
  EXPECT_NE(more.warnings[0].find("holds 6 samples of signal 1, the header gives 4"),
            std::string::npos);
}

// ---- Windows, channel lists, times ------------------------------------------------------------

TEST_F(RecordFile, WindowsReadWhatTheWholeRecordHolds) {
  std::vector<double> twice;
  for (double x : samples) twice.insert(twice.end(), {x, -x});
  std::vector<long long> a = quantise(samples, 200, 0);
  std::vector<long long> b = quantise(twice, 200, 0);
  // An odd frame (1 + 2 + 2 samples) so frames start inside 212's byte pairs.
  write("w.dat", pack212(interleave({a, b, b}, {1, 2, 2})));
  std::string hea = write("w.hea", "w 3 250 1024\nw.dat 212 200 12 0 0 " + checksum(a) +
                                       " 0 A\nw.dat 212x2 200 12 0 0 " + checksum(b) +
                                       " 0 B\nw.dat 212x2 200 12 0 0 " + checksum(b) + " 0 C\n");
  // Long enough to be read in several chunks of frames.
  std::vector<long long> ramp(std::size_t{3} * 70001);
  // Values from -2000 to 1999 stay clear of the missing mark. The ramp runs on across the three
  // signals, so neighbouring channels differ.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<long long>(i % 4000) - 2000;
  write("long.dat", pack212(ramp));
  std::string longHea = write("long.hea",
                              "long 3 360 70001\nlong.dat 212 1 12\nlong.dat 212 1 12\n"
                              "long.dat 212 1 12\n");
  std::vector<double> three = threeSeconds(samples);
  EdfSignal e{"ECG", "mV", -5, 5, -32768, 32767, 360, edfDigital(three, -5, 5)};
  std::string edfPath = write("w.edf", edf({annotations(3, 8), e}, 3, 1, "EDF+C"));
  std::string text;
  for (double x : samples) text += num(x) + "\n";
  std::string textPath = write("w.txt", text);

  // A window is given by its first sample and the one after its last, counted in the chosen
  // channel's own samples.
  struct Case {
    std::string path, channel;
    std::size_t from, to;
  };
  // The windows begin and end inside frames as well as on their edges: B and C start at odd
  // samples of a two-sample frame, and the EDF window 359..721 touches all three data records.
  for (const Case& c : std::vector<Case>{{hea, "A", 0, 1024},
                                         {hea, "A", 333, 334},
                                         {hea, "B", 1, 2047},
                                         {hea, "C", 1001, 2047},
                                         {longHea, "3", 21000, 70001},
                                         {longHea, "2", 1, 69999},
                                         {edfPath, "", 359, 721},
                                         {textPath, "", 5, 10}}) {
    record_file::Record whole = readOk(c.path, c.channel);
    record_file::Options options;
    options.channel = c.channel;
    options.from = c.from;
    options.to = c.to;
    record_file::Result part = record_file::read(c.path, options);
    ASSERT_TRUE(part.ok) << c.path << " " << c.channel << ": " << part.error;
    EXPECT_EQ(part.record.firstSample, c.from);
    std::vector<double> want(whole.samples.begin() + static_cast<long>(c.from),
                             whole.samples.begin() + static_cast<long>(c.to));
    // The window must equal that part of the whole read exactly, since both come from the same
    // stored numbers by the same scaling.
    EXPECT_EQ(part.record.samples, want) << c.path << " " << c.channel << " " << c.from;
  }
  record_file::Options past;
  past.from = 10;
  // One sample past the end is refused and not shortened to fit.
  past.to = 1025;
  EXPECT_NE(record_file::read(hea, past).error.find("ends at sample 1025, past the record's 1024"),
            std::string::npos);
  // With both ends at 10 the window is empty, which is an error and not an empty result.
  past.to = 10;
  EXPECT_NE(record_file::read(textPath, past).error.find("window 10..10 holds no samples"),
            std::string::npos);

  record_file::Channels list = record_file::channels(hea, {});
  ASSERT_TRUE(list.ok) << list.error;
  ASSERT_EQ(list.signals.size(), 3U);
  EXPECT_EQ(list.signals[1].name, "B");
  // Rate and length are the channel's own: two samples a frame give 2 * 250 Hz and 2 * 1024
  // samples.
  EXPECT_EQ(list.signals[1].frequencyHz, 500);
  EXPECT_EQ(list.signals[1].length, 2048U);
  EXPECT_EQ(list.signals[1].bits, 12);
  EXPECT_EQ(list.signals[1].units, "mV");
  record_file::Channels edfList = record_file::channels(edfPath, {});
  ASSERT_TRUE(edfList.ok) << edfList.error;
  // The file has two signals, but its annotation signal is not listed as a channel.
  ASSERT_EQ(edfList.signals.size(), 1U);
  EXPECT_EQ(edfList.signals[0].length, 1080U);
  EXPECT_EQ(edfList.signals[0].bits, 16);
}

// One value that is not a finite single, at every place of records of every length
// around the four-sample steps, is found; the largest single and its negative are not.
TEST(RecordSamples, AllFiniteInSingleFindsAnyValueBeyond) {
  const double most = std::numeric_limits<float>::max();
  const struct {
    const char* what;
    double value;
    bool fine;
  } cases[] = {{"the largest single", most, true},
               {"its negative", -most, true},
               {"just beyond it", std::nextafter(most, 1e300), false},
               {"NaN", std::nan(""), false},
               {"-infinity", -std::numeric_limits<double>::infinity(), false}};
  // Lengths up to 9 cover a leftover alone, one or two full steps of four, and full steps with a
  // leftover behind them. The odd value visits each place in turn.
  for (std::size_t length = 1; length <= 9; ++length) {
    for (const auto& c : cases) {
      for (std::size_t at = 0; at < length; ++at) {
        std::vector<double> samples(length, -1.5);
        samples[at] = c.value;
        EXPECT_EQ(record_file::allFiniteInSingle(samples), c.fine)
            << c.what << " at " << at << " of " << length;
      }
    }
  }
}

// Text such as "1:30" counts seconds times the rate, here 90 * 250 = 22500, while "s" and a number
// names the sample directly and needs no rate.
TEST(RecordTimes, WfdbStyleTimesAndSampleNumbers) {
  struct Case {
    const char* text;
    double rate;
    // Empty when the text must be refused.
    std::optional<std::size_t> sample;
  };
  // A rate of 0 means unknown: "s12345" still works, but "12" cannot be turned into a sample. A
  // fraction is accepted in the last part, as in "0:0.004" at 250 Hz for sample 1, but not in an
  // earlier one, as in "1.5:00".
  const Case cases[] = {
      {"s0", 0, 0},
      {"s12345", 0, 12345},
      {"90", 250, 22500},
      {"1:30", 250, 22500},
      {"1:00:00", 360, 1296000},
      {"2.5", 100, 250},
      {"0:0.004", 250, 1},
      {"12", 0, std::nullopt},
      {"s", 250, std::nullopt},
      {"s-1", 250, std::nullopt},
      {"-5", 250, std::nullopt},
      {"1:2:3:4", 250, std::nullopt},
      {"1.5:00", 250, std::nullopt},
      {"", 250, std::nullopt},
      {"inf", 250, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string error;
    std::optional<std::size_t> got = record_file::parseTime(c.text, c.rate, error);
    EXPECT_EQ(got, c.sample) << c.text;
    // The message and the result must go together: text on a refusal, nothing on success. The
    // string is new for each case, so an earlier message cannot linger.
    EXPECT_EQ(error.empty(), c.sample.has_value()) << c.text << ": " << error;
  }
}

// ---- Text options -----------------------------------------------------------------------------

TEST_F(RecordFile, TextTakesItsRateAndBits) {
  std::string path = write("r.txt", "1\n2\n3\n");
  record_file::Options options;
  options.rateHz = 360;
  options.bits = 11;
  record_file::Result r = record_file::read(path, options);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.record.frequencyHz, 360);
  EXPECT_EQ(r.record.bitsPerSample, 11);
  // A rate of 0 given by the caller is an error, unlike no rate at all, which leaves the record's
  // frequency at 0.
  options.rateHz = 0;
  EXPECT_NE(record_file::read(path, options).error.find("the sampling rate 0"), std::string::npos);
  // The rate is taken away again so that the next refusal can only be about the bits.
  options.rateHz.reset();
  options.bits = 0;
  EXPECT_NE(record_file::read(path, options).error.find("0 bits a sample"), std::string::npos);
}

}  // namespace

// ---- Writing ----------------------------------------------------------------------------------

namespace {

// The first channel of a record in physical units, as biosig reads it.
std::vector<double> biosigFirstChannel(const std::string& path) {
  HDRTYPE* hdr = sopen(path.c_str(), "r", nullptr);
  std::vector<double> out;
  if (!hdr || biosig_check_error(hdr)) {
    ADD_FAILURE() << "biosig cannot open " << path;
  } else {
    // Switches on the first channel alone, so that the data block comes back with one column.
    for (std::size_t k = 0; k < hdr->NS; ++k) hdr->CHANNEL[k].OnOff = k == 0 ? 1 : 0;
    // Clearing these flags asks for calibrated values, and for values at the limits of the range
    // to be left as they are and not turned into NaN.
    biosig_reset_flag(hdr, BIOSIG_FLAG_UCAL | BIOSIG_FLAG_OVERFLOWDETECTION);
    sread(nullptr, 0, hdr->NRec, hdr);
    biosig_data_type* data = nullptr;
    std::size_t rows = 0;
    std::size_t columns = 0;
    biosig_get_datablock(hdr, &data, &rows, &columns);
    // One column makes the block a plain run of samples. It is copied before the header is closed
    // and destroyed below.
    if (data && columns == 1) out.assign(data, data + rows);
  }
  // A header whose open failed with an error still has to be released, so this is outside the
  // branch above.
  if (hdr) {
    sclose(hdr);
    destructHDR(hdr);
  }
  return out;
}

// A rebuilt signal as evaluate writes one: the block with a run it could not recover.
TEST_F(RecordFile, WrittenRecordsReadBackWithTheirGaps) {
  std::vector<double> rebuilt = samples;
  // Samples 919 to 999 are lost, 81 of them, and the signal goes on for 24 more. The gap therefore
  // has to be kept in its place and cannot be dropped from the end.
  for (std::size_t i = 919; i < 1000; ++i) rebuilt[i] = std::nan("");
  std::vector<double> filtered = scaled(samples, 0.5);
  // The signals hold pointers to the sample vectors, so rebuilt and filtered must outlive the
  // writes.
  const std::vector<record_file::WriteSignal> signals = {{"rebuilt MLII", "mV", 360, &rebuilt},
                                                         {"filtered", "mV", 360, &filtered}};
  // The writers return an empty string on success and the error message otherwise, so a failure
  // shows its reason here.
  ASSERT_EQ(record_file::writeWfdb(dir.string(), "out", signals), "");
  ASSERT_EQ(record_file::writeEdf(dir.string(), "out", signals), "");

  record_file::Record w = readOk((dir / "out.hea").string());
  EXPECT_EQ(w.format, "wfdb-16");
  EXPECT_EQ(w.frequencyHz, 360);
  EXPECT_EQ(w.units, "mV");
  EXPECT_EQ(w.channelName, "rebuilt MLII");
  EXPECT_EQ(w.missingSamples, 81U);
  double step = 1.0 / 32767 * 2 * 5;  // within half a step of the widest gain it could take
  for (std::size_t i = 0; i < rebuilt.size(); ++i) {
    if (std::isnan(rebuilt[i])) {
      ASSERT_TRUE(std::isnan(w.samples[i])) << i;
    } else {
      ASSERT_NEAR(w.samples[i], rebuilt[i], step) << i;
    }
  }
  expectNear(readOk((dir / "out.hea").string(), "2").samples, filtered, step, "filtered");
  // And through biosig's WFDB reader, an implementation other than ours (one signal: it
  // mixes up the signals of a multiplexed format-16 file).
  ASSERT_EQ(record_file::writeWfdb(dir.string(), "one", {signals[0]}), "");
  std::vector<double> other = biosigFirstChannel((dir / "one.hea").string());
  ASSERT_EQ(other.size(), rebuilt.size());
  for (std::size_t i = 0; i < other.size(); ++i) {
    if (std::isnan(w.samples[i])) continue;  // biosig has its own idea of a missing value
    ASSERT_NEAR(other[i], w.samples[i], 1e-9) << i;
  }

  // EDF+ through the writer's own library's reader, which knows nothing of ours.
  record_file::Record e = readOk((dir / "out.edf").string());
  EXPECT_EQ(e.format, "edf+");
  EXPECT_EQ(e.frequencyHz, 360);
  // At 360 Hz the 1024 samples need three one-second records, so 56 samples of padding follow
  // them.
  ASSERT_EQ(e.samples.size(), 3 * 360U);  // padded to whole data records
  edf_hdr_struct hdr{};
  ASSERT_EQ(edfopen_file_readonly((dir / "out.edf").c_str(), &hdr, EDFLIB_READ_ALL_ANNOTATIONS), 0);
  std::vector<double> theirs(1080);
  // Takes all 1080 samples of the first signal, padding included, and must return that same count.
  ASSERT_EQ(edfread_physical_samples(hdr.handle, 0, 1080, theirs.data()), 1080);
  EXPECT_GE(hdr.annotations_in_file, 2);  // the unrecovered run and the padding
  edfclose_file(hdr.handle);
  for (std::size_t i = 0; i < rebuilt.size(); ++i) {
    // Compared over the lost run as well, which passes only with finite numbers on both sides. In
    // the EDF file the run is therefore filled with some value, and what marks it as lost is the
    // annotation.
    ASSERT_NEAR(theirs[i], e.samples[i], 1e-9) << i;
    // The original values can be checked only where there were any. The tolerance allows for
    // rounding to 16-bit steps.
    if (!std::isnan(rebuilt[i])) {
      ASSERT_NEAR(e.samples[i], rebuilt[i], 1e-3) << i;
    }
  }
  // A space would end the name early in the header's first line, so such a record name must be
  // refused with a message.
  EXPECT_NE(record_file::writeWfdb(dir.string(), "bad name", signals).find("record name"),
            std::string::npos);
}

}  // namespace
