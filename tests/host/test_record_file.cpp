// Whole records written here in each format from the shipped ECG block, read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "record_file.h"
#include "signal_file.h"

namespace {

namespace fs = std::filesystem;

std::vector<double> ecg() {
  signal_file::Result file = signal_file::read(SIGCOMP_DATA "/ecg-208-1.txt", {});
  EXPECT_TRUE(file.ok) << file.error;
  return file.samples;
}

// ---- Writers, each from the format's own layout ----------------------------------------

std::string pack212(const std::vector<long long>& stream) {
  std::string out;
  for (std::size_t i = 0; i < stream.size(); i += 2) {
    auto a = static_cast<unsigned>(stream[i]) & 0xfffU;
    unsigned b = i + 1 < stream.size() ? static_cast<unsigned>(stream[i + 1]) & 0xfffU : 0;
    out += static_cast<char>(a & 0xffU);
    out += static_cast<char>((a >> 8) | (b >> 8) << 4);
    out += static_cast<char>(b & 0xffU);
  }
  return out;
}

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
  std::vector<long long> out;
  std::size_t frames = signals[0].size() / perFrame[0];
  for (std::size_t f = 0; f < frames; ++f)
    for (std::size_t s = 0; s < signals.size(); ++s)
      for (std::size_t k = 0; k < perFrame[s]; ++k) out.push_back(signals[s][f * perFrame[s] + k]);
  return out;
}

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
  return std::to_string(static_cast<int16_t>(static_cast<uint16_t>(sum & 0xffff)));
}

struct EdfSignal {
  std::string label;
  std::string units;
  double physMin, physMax;
  int digMin, digMax;
  std::size_t perRecord;
  std::vector<int> digital;  // perRecord values a data record
};

std::string field(const std::string& text, std::size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}

std::string num(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

std::string edf(const std::vector<EdfSignal>& signals, std::size_t records, double duration,
                const std::string& reserved = "") {
  std::string h = field("0", 8) + field("X X X X", 80) + field("Startdate 01-JAN-2000 X X X", 80) +
                  field("01.01.00", 8) + field("00.00.00", 8) +
                  field(std::to_string(256 * (signals.size() + 1)), 8) + field(reserved, 44) +
                  field(std::to_string(records), 8) + field(num(duration), 8) +
                  field(std::to_string(signals.size()), 4);
  auto each = [&](std::size_t width, const std::function<std::string(const EdfSignal&)>& of) {
    for (const EdfSignal& s : signals) h += field(of(s), width);
  };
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
      std::vector<long long> words(s.digital.begin() + static_cast<long>(r * s.perRecord),
                                   s.digital.begin() + static_cast<long>((r + 1) * s.perRecord));
      h += pack16(words);
    }
  return h;
}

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
  EdfSignal s{"EDF Annotations", "", -1, 1, -32768, 32767, perRecord, {}};
  for (std::size_t r = 0; r < records; ++r) {
    std::string tal = "+" + std::to_string(r) + "\x14\x14";
    tal.resize(perRecord * 2, '\0');
    for (std::size_t i = 0; i < perRecord; ++i)
      s.digital.push_back(static_cast<int16_t>(static_cast<uint8_t>(tal[2 * i]) |
                                               static_cast<uint8_t>(tal[2 * i + 1]) << 8));
  }
  return s;
}

class RecordFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "record_file_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    samples = ecg();
    ASSERT_EQ(samples.size(), 1024U);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string write(const std::string& name, const std::string& bytes) const {
    std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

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
// uncalibrated (gain 0 reads as 200) with only an ADC zero; the third a baseline unlike its
// ADC zero and its own units.
TEST_F(RecordFile, Wfdb212ChannelsByNameAndNumber) {
  std::vector<double> inverted = scaled(samples, -1);
  std::vector<double> microvolts = scaled(samples, 1000);
  std::vector<long long> a = quantise(samples, 200, 1024);
  std::vector<long long> b = quantise(inverted, 200, 5);
  std::vector<long long> c = quantise(microvolts, 0.5, -20);
  write("r212.dat", pack212(interleave({a, b, c}, {1, 1, 1})));
  std::string header = "# written by the test\nr212 3 360/1000 1024 10:00:00\n";
  header += "r212.dat 212 200(1024)/mV 11 1024 0 " + checksum(a) + " 0 MLII\n";
  header += "r212.dat 212 0 12 5 0 " + checksum(b) + " 0 V1\n";
  header += "r212.dat 212 0.5(-20)/uV 12 7 0 " + checksum(c) + " 0 lead V5, chest\n";
  std::string hea = write("r212.hea", header);

  record_file::Record mlii = readOk(hea);
  EXPECT_EQ(mlii.format, "wfdb-212");
  EXPECT_EQ(mlii.frequencyHz, 360);
  EXPECT_EQ(mlii.units, "mV");
  EXPECT_EQ(mlii.channelName, "MLII");
  // The shipped block is whole steps of 1/200 mV: it comes back to rounding.
  expectNear(mlii.samples, samples, 1e-12, "MLII");

  record_file::Record v1 = readOk(hea, "V1");
  EXPECT_EQ(v1.units, "mV");
  expectNear(v1.samples, inverted, 1e-12, "V1");
  EXPECT_EQ(readOk(hea, "2").samples, v1.samples);

  record_file::Record v5 = readOk(hea, "lead V5, chest");
  EXPECT_EQ(v5.units, "uV");
  expectNear(v5.samples, microvolts, 1.0 + 1e-9, "V5");  // half a step of 2 uV
  EXPECT_EQ(readOk(hea, "3").samples, v5.samples);

  // The record by its name alone, or by its signal file.
  EXPECT_EQ(readOk((dir / "r212").string()).samples, mlii.samples);
  EXPECT_EQ(readOk((dir / "r212.dat").string(), "V1").samples, v1.samples);
}

// Format 16 with a byte offset, two samples a frame for the second signal, and neither
// the number of samples nor the units given.
TEST_F(RecordFile, Wfdb16FramesAndOffset) {
  std::vector<double> twice;
  for (double x : samples) twice.insert(twice.end(), {x, -x});
  std::vector<long long> a = quantise(samples, 1000, -50);
  std::vector<long long> b = quantise(twice, 1000, 0);
  write("r16.dat", std::string(6, '\x7f') + pack16(interleave({a, b}, {1, 2})));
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
  EXPECT_EQ(fast.frequencyHz, 500);
  expectNear(fast.samples, twice, 1e-12, "ECG fast");
}

// ---- EDF ------------------------------------------------------------------------------------

// 1080 samples: three one-second records at 360 Hz, the block and its start again.
std::vector<double> threeSeconds(const std::vector<double>& block) {
  std::vector<double> v = block;
  v.insert(v.end(), block.begin(), block.begin() + 56);
  return v;
}

TEST_F(RecordFile, EdfAndEdfPlusInPhysicalUnits) {
  std::vector<double> want = threeSeconds(samples);
  std::vector<int> slow;
  slow.reserve(270);
  for (int i = 0; i < 270; ++i) slow.push_back(i * 100 - 10000);
  EdfSignal ecgSignal{"ECG", "mV", -5, 5, -32768, 32767, 360, edfDigital(want, -5, 5)};
  EdfSignal resp{"Resp", "Ohm/s", -32768, 32767, -32768, 32767, 90, slow};
  const double quantum = 10.0 / 65535;

  std::string plain = write("plain.edf", edf({ecgSignal, resp}, 3, 1));
  record_file::Record e = readOk(plain);
  EXPECT_EQ(e.format, "edf");
  EXPECT_EQ(e.frequencyHz, 360);
  EXPECT_EQ(e.units, "mV");
  EXPECT_EQ(e.channelName, "ECG");
  expectNear(e.samples, want, quantum / 2 + 1e-12, "ECG");
  EXPECT_EQ(readOk(plain, "1").samples, e.samples);

  // A slower channel comes at its own rate, not repeated to the fastest one's.
  record_file::Record r = readOk(plain, "Resp");
  EXPECT_EQ(r.frequencyHz, 90);
  EXPECT_EQ(r.units, "Ohm/s");
  expectNear(r.samples, {slow.begin(), slow.end()}, 1e-9, "Resp");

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
  EXPECT_EQ(t.frequencyHz, 0);
  ASSERT_EQ(t.samples.size(), 3 * samples.size());
  expectNear({t.samples.end() - 1024, t.samples.end()}, samples, 0, "text");

  std::string csvPath = write("long.csv", csv);
  record_file::Record byName = readOk(csvPath, "MLII");
  EXPECT_EQ(byName.format, "csv");
  EXPECT_EQ(byName.channelName, "MLII");
  EXPECT_EQ(byName.samples, t.samples);
  record_file::Options byNumber;
  byNumber.channel = "2";
  byNumber.text.skipHeader = true;
  EXPECT_EQ(record_file::read(csvPath, byNumber).record.samples, t.samples);
}

// ---- Errors ---------------------------------------------------------------------------------

TEST_F(RecordFile, ErrorsNameTheFileAndWhatIsWrong) {
  std::vector<long long> three = {100, 200, -32768, 300};
  write("nan.dat", pack16(three));
  write("nan.hea", "nan 1 360 4\nnan.dat 16 100 16 0 0 -32168 0 MLII\n");
  write("two.dat", pack212(interleave({{1, 2}, {3, 4}}, {1, 1})));
  write("two.hea", "two 2 360 2\ntwo.dat 212 200 12 0 0 3 0 MLII\ntwo.dat 212 200 12 0 0 7 0 V5\n");
  write("damaged.hea", "damaged 2 360 2\ntwo.dat 212 200 12 0 0 4 0 MLII\ntwo.dat 212\n");
  write("short.dat", pack16({1, 2, 3}));
  write("short.hea", "short 1 360 4\nshort.dat 16 200 16 0 0 0 0 MLII\n");
  write("empty.dat", "");
  write("empty.hea", "empty 1 360\nempty.dat 16 200 16 0 0 0 0 MLII\n");
  write("nodat.hea", "nodat 1 360 4\ngone.dat 16 200 16 0 0 0 0 MLII\n");
  write("f310.hea", "f310 1 360 4\nf310.dat 310 200 10 0 0 0 0 MLII\n");
  write("segments.hea", "segments/2 1 360 8\nseg_1 4\nseg_2 4\n");
  std::vector<double> want = threeSeconds(samples);
  EdfSignal e{"ECG", "mV", -5, 5, -32768, 32767, 360, edfDigital(want, -5, 5)};
  EdfSignal resp{"Resp", "uV", 0, 1, 0, 1, 90, std::vector<int>(270, 0)};
  std::string twoSignals = edf({e, resp}, 3, 1);
  write("two.edf", twoSignals);
  write("cut.edf", twoSignals.substr(0, twoSignals.size() - 100));
  write("none.edf", edf({e}, 0, 1));
  write("gaps.edf", edf({annotations(3, 8), e}, 3, 1, "EDF+D"));
  write("plus.edf", edf({annotations(3, 8), e}, 3, 1, "EDF+C"));
  write("garbage.edf", std::string(600, 'x'));
  std::string plusRecord = edf({annotations(3, 8), e}, 3, 1, "EDF+C");
  write("patient.edf", plusRecord.substr(0, 8) + field("X F", 80) + plusRecord.substr(88));
  write("date.edf",
        plusRecord.substr(0, 88) + field("Startdate 01-JAN X X X", 80) + plusRecord.substr(168));
  write("sizes.edf", twoSignals.substr(0, 184) + "68      " + twoSignals.substr(192));
  write("nan.txt", "1\nnan\n");
  write("empty.txt", "\n");

  record_file::Options allow;
  allow.allowNonfinite = true;
  record_file::Options column;
  column.channel = "2";
  column.text.column = 2;
  struct Case {
    const char* what;
    std::string path;
    std::string channel;
    std::string error;
  };
  const std::string d = dir.string() + "/";
  const Case cases[] = {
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
      {"missing-sample mark", d + "nan.hea", "",
       "nan.dat: sample 3 of signal 1 is -32768, the format's mark of a missing sample"},
      {"NaN in text", d + "nan.txt", "", "nan.txt:2: \"nan\" is not a number"},
      {"signal file cut short", d + "short.dat", "",
       "holds 3 samples of signal 1, the header " + d + "short.hea gives 4"},
      {"empty signal file", d + "empty.hea", "", "no samples in channel 1 \"MLII\""},
      {"empty text", d + "empty.txt", "", "no samples: the file is empty"},
      {"EDF cut short", d + "cut.edf", "", "holds 2 data records, its header gives 3"},
      {"EDF without records", d + "none.edf", "", "no samples in channel 1 \"ECG\""},
      {"discontinuous EDF+", d + "gaps.edf", "",
       "discontinuous EDF+ record (EDF+D), which is not read"},
      {"not EDF", d + "garbage.edf", "", "garbage.edf: not an EDF record: the version field is"},
      {"EDF+ start date broken", d + "date.edf", "",
       "start date is not X nor of the form dd-MMM-yyyy: \"01-JAN\""},
      {"EDF+ patient of two subfields", d + "patient.edf", "",
       "EDF+ gives the patient as 4 subfields (code sex birthdate name), this header 2: \"X F\""},
      {"sizes that disagree", d + "sizes.edf", "", "for 2 signals, the header's size is \"68\""},
  };
  for (const Case& c : cases) {
    record_file::Options options;
    options.channel = c.channel;
    record_file::Result r = record_file::read(c.path, options);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_NE(r.error.find(c.error), std::string::npos) << c.what << ": " << r.error;
  }
  EXPECT_NE(record_file::read(d + "long.csv", column).error.find("both given"), std::string::npos);

  // Allowed, a missing sample is NaN in its place.
  record_file::Result r = record_file::read(d + "nan.hea", allow);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.record.samples.size(), 4U);
  EXPECT_EQ(r.record.samples[1], 2.0);
  EXPECT_TRUE(std::isnan(r.record.samples[2]));
}

}  // namespace
