// Sample fields, request bytes, reply checks and decoding, and signal files.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ports.h"
#include "record_text.h"
#include "report.h"
#include "signal_file.h"
#include "trace.h"
#include "verify.h"
#include "wire.h"

namespace {

std::vector<uint8_t> bytesOf(const std::string& s) {
  return {s.begin(), s.end()};
}

// A record as the node pads it: the text, then '0' up to 16 characters.
std::string rec(std::string text) {
  text.resize(wire::recordLength, '0');
  return text;
}

// Counts twice, then the values: the reply of a node whose run list is `values`.
std::string replyOf(const std::vector<std::string>& values) {
  std::string count = rec(std::to_string(values.size()) + ".");
  std::string out = count + count;
  for (const auto& v : values) out += rec(v);
  return out;
}

std::string fieldText(const wire::SampleField& f) {
  return {f.text.begin(), f.text.end()};
}

struct FieldCase {
  double value;
  const char* field;
  bool exact;
};

TEST(SampleField, MostPreciseNineCharacters) {
  const FieldCase cases[] = {
      {-0.245, "-0.245000", true},  // plain, as many decimals as fit
      {12345.678, "12345.678", true},
      {123456789, "123456789", true},   // integer digits only
      {0.12345678, ".12345678", true},  // without the leading 0 it is exact
      {1e-5, "0.0000100", true},        // plain still exact
      {1e-10, "1e-10    ", true},       // tiny: exponent form
      {1234567890, "1234568e3", true},  // huge: integer mantissa holds 7 digits
      {-1.5e10, "-1.5e10  ", true},
      {3.4e38, "3.4e38   ", true},
      {-1234567.5, "-1234568 ", false},    // needs 10 characters
      {1.2345678e-5, "1.2346e-5", false},  // tiny with many digits
      {1e39, "1e39     ", false},          // beyond single precision: the node gets inf
      {-std::numeric_limits<double>::infinity(), "-inf     ", true},
      {0.0, "0.0000000", true},
  };
  for (const auto& c : cases) {
    wire::SampleField f = wire::formatSample(c.value);
    EXPECT_EQ(fieldText(f), c.field) << c.value;
    EXPECT_EQ(f.exact, c.exact) << c.value;
    // What the node stores is what atof of exactly these nine characters gives.
    EXPECT_EQ(f.stored, static_cast<float>(std::strtod(fieldText(f).c_str(), nullptr))) << c.value;
  }
  EXPECT_TRUE(std::isnan(wire::formatSample(std::nan("")).stored));
}

TEST(SampleField, SixSignificantDigitsSurviveFromHundredthsToTensOfMillions) {
  // Measured signals carry a handful of digits; those must reach the node unchanged.
  for (int exponent = -2; exponent <= 7; ++exponent) {
    for (double mantissa : {1.23456, -9.99999, 1.00001, 5.0, -3.14159}) {
      const float target = static_cast<float>(mantissa * std::pow(10.0, exponent));
      wire::SampleField f = wire::formatSample(target);
      EXPECT_TRUE(f.exact) << target << " -> " << fieldText(f);
      EXPECT_EQ(f.stored, target) << target;
    }
  }
}

// The stored value without the field, against the field's, for a record's samples
// (adu / gain at the usual gains and a few odd ones), values in every decade and of
// every form, both signs: the same float bits and the same exactness.
TEST(SampleField, StoredWithoutTheTextIsTheFieldsValue) {
  std::vector<double> values = {0.0,
                                -0.0,
                                9.9999999,
                                -9.999999,
                                99999995.0,
                                1e7,
                                1e6,
                                -1e6,
                                0.5e-8,
                                1e-300,
                                3.5e38,
                                -1e300,
                                1.0 / 3.0,
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
  for (const double gain : {200.0, 100.0, 1000.0, 2000.0, 1.0, 2.5, 65536.0, 7.0, 0.1}) {
    for (int adu = -4096; adu <= 4096; ++adu) values.push_back(adu / gain);
  }
  std::mt19937_64 rng(3);
  for (int i = 0; i < 100000; ++i) {
    values.push_back(std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng),
                                static_cast<int>(rng() % 80) - 50));
    values.push_back(std::bit_cast<double>(rng()));
  }
  // All at once (four a lane group where the processor has them), and one by one.
  std::vector<float> together(values.size());
  std::vector<std::size_t> inexact;
  wire::storedSamples(values, together, inexact);
  std::size_t nextInexact = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double v = values[i];
    bool exact = false;
    const float stored = wire::storedSample(v, exact);
    ASSERT_EQ(std::bit_cast<uint32_t>(together[i]), std::bit_cast<uint32_t>(stored)) << v;
    const bool listed = nextInexact < inexact.size() && inexact[nextInexact] == i;
    ASSERT_EQ(listed, !exact) << v;
    nextInexact += listed ? 1 : 0;
    const wire::SampleField field = wire::formatSample(v);
    if (std::isnan(field.stored)) {
      EXPECT_TRUE(std::isnan(stored)) << v;
    } else {
      ASSERT_EQ(std::bit_cast<uint32_t>(stored), std::bit_cast<uint32_t>(field.stored)) << v;
    }
    ASSERT_EQ(exact, field.exact) << v;
  }
}

TEST(Request, CountFieldThenNineBytesPerSample) {
  std::vector<std::size_t> inexact;
  const std::vector<double> samples = {1.5, -0.245, 1.2345678e-5};
  EXPECT_EQ(bytesOf("00031.5000000-0.2450001.2346e-5"), wire::buildRequest(samples, &inexact));
  EXPECT_EQ(inexact, std::vector<std::size_t>{2});
  EXPECT_EQ(bytesOf("0000"), wire::buildRequest({}));
  EXPECT_EQ(wire::buildRequest(std::vector<double>(1024, 0.0)).size(), 9220U);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(
                            wire::buildRequest(std::vector<double>(1024, 0.0)).data()),
                        4),
            "1024");
}

// Two runs that straddle the level boundaries: 500 zeros, 20 x 1.5, 440 zeros, 64 x 2.25.
const std::string goodReply = replyOf({"0.", "500.", "1.5", "20.", "0.", "440.", "2.25", "64."});

// Zeros of either sign count, NaN and the smallest values do not, at every place a
// level's count may look at them; a reply too short for its levels is refused.
TEST(Reply, ZerosPerLevelCountZerosOfEitherSignOnly) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double tiny = std::numeric_limits<double>::denorm_min();
  wire::Reply r;
  r.coefficients.assign(1024, 1.0);
  struct Mark {
    int at;
    double value;
  };
  const std::vector<Mark> marks = {{0, 0.0},    {1, -0.0},  {2, nan},     {3, tiny},
                                   {510, -0.0}, {511, 0.0}, {512, -tiny}, {513, 0.0},
                                   {767, -0.0}, {768, nan}, {895, 0.0},   {896, 0.0},
                                   {959, -0.0}, {960, 0.0}, {1022, nan},  {1023, -0.0}};
  for (const Mark& m : marks) r.coefficients[static_cast<std::size_t>(m.at)] = m.value;
  EXPECT_EQ(report::zerosPerLevel(r), (std::vector<int>{4, 2, 1, 2, 2}));
  r.coefficients.resize(1000);
  EXPECT_THROW(report::zerosPerLevel(r), std::out_of_range);
}

TEST(Reply, DecodesRunsIntoLevels) {
  wire::ReplyCheck check = wire::checkReply(bytesOf(goodReply));
  ASSERT_TRUE(check.ok) << check.fault.message;
  const wire::Reply& r = check.reply;
  EXPECT_EQ(r.values, 8);
  EXPECT_EQ(r.bytes, 160U);
  ASSERT_EQ(r.coefficients.size(), 1024U);
  EXPECT_EQ(r.coefficients[499], 0.0);
  EXPECT_EQ(r.coefficients[500], 1.5);
  EXPECT_EQ(r.coefficients[519], 1.5);
  EXPECT_EQ(r.coefficients[520], 0.0);
  EXPECT_EQ(r.coefficients[959], 0.0);
  EXPECT_EQ(r.coefficients[960], 2.25);
  EXPECT_EQ(report::zerosPerLevel(r), (std::vector<int>{500, 248, 128, 64, 0}));
  EXPECT_STREQ(wire::levelOf(511).name, "d1");
  EXPECT_STREQ(wire::levelOf(512).name, "d2");
  EXPECT_STREQ(wire::levelOf(895).name, "d3");
  EXPECT_STREQ(wire::levelOf(896).name, "d4");
  EXPECT_STREQ(wire::levelOf(1023).name, "a4");
}

TEST(Reply, RecordTextsTheNodeSends) {
  double v = 0;
  for (const char* text : {"-0.5000000000000", "123456792.000000", "-0.0000000000000",
                           "inf0000000000000", "-nan000000000000"}) {
    EXPECT_TRUE(wire::parseRecord(bytesOf(text), v)) << text;
  }
  for (const char* text : {"1.0x000000000000", "                ", "1.00000000000000 " /* 17 */,
                           "1.0000000000000\n", "inf0000000000001"}) {
    EXPECT_FALSE(wire::parseRecord(bytesOf(text), v)) << text;
  }
}

TEST(Reply, EveryRecordTheFirmwareWritesDecodes) {
  const float inf = std::numeric_limits<float>::infinity();
  const float values[] = {0.0F,    -0.0F,       2.0F,        -0.5F,   12.25F,       0.1F,
                          -1e-9F,  3.14159265F, 123456789.F, -1.2e7F, 2147483648.F, -3e38F,
                          3.4e38F, 1e-40F,      inf,         -inf};
  for (float v : values) {
    char text[recordBufferLength];
    std::fill(std::begin(text), std::end(text), '0');
    ftoa(v, text, 7);
    double decoded = 0;
    ASSERT_TRUE(wire::parseRecord(std::span(reinterpret_cast<const uint8_t*>(text), 16), decoded))
        << v << ": " << std::string(text, 16);
    if (std::isinf(v)) {
      EXPECT_EQ(decoded, v);
    } else {  // seven truncated fraction digits, or the first 16 characters of a long text
      EXPECT_NEAR(decoded, v, 2e-7 + std::fabs(v) * 1e-7) << std::string(text, 16);
    }
  }
}

struct FaultCase {
  const char* what;
  std::string bytes;
  const char* message;  // part of the report
  std::size_t offset;
};

TEST(Reply, FaultsSayWhatWasExpected) {
  std::string corrupted = goodReply;
  corrupted[2 * 16 + 16 + 3] = 'x';  // inside value record 1
  std::string withNul = goodReply;
  withNul[70] = '\0';
  std::string duplicatedInside =
      goodReply.substr(0, 64) + goodReply.substr(48);  // value record 1 twice
  std::string duplicatedLast = goodReply + goodReply.substr(goodReply.size() - 16);
  std::string twoCounts = rec("8.") + rec("6.") + goodReply.substr(32);

  const FaultCase cases[] = {
      {"empty", "", "only 0 bytes arrived", 0},
      {"one count record", goodReply.substr(0, 20), "only 20 bytes arrived", 20},
      {"truncated", goodReply.substr(0, 150), "160 bytes, 150 arrived", 150},
      {"corrupted", corrupted, "value record 1 (bytes 48..63)", 48},
      {"not printable", withNul, "value record 2", 64},
      {"duplicated record inside", duplicatedInside,
       "value record 3 (bytes 80..95) is the length of run 1", 80},
      {"duplicated last record", duplicatedLast, "16 bytes after the end", 160},
      {"counts differ", twoCounts, "differ", 0},
      {"odd count", replyOf({"0.", "1024.", "5."}), "even number", 0},
      {"no values", replyOf({}), "even number", 0},
      {"lengths short", replyOf({"0.", "1000.", "1.", "23."}), "add up to 1023, expected 1024", 80},
      {"lengths long", replyOf({"0.", "1000.", "1.", "25."}), "from 1 to 24", 80},
      {"zero length", replyOf({"0.", "0.", "1.", "1024."}), "length of run 0", 48},
      {"fractional length", replyOf({"0.", "1023.5", "1.", "1."}), "whole number", 48},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = bytesOf(c.bytes);
    wire::ReplyCheck check = wire::checkReply(bytes);
    ASSERT_FALSE(check.ok) << c.what;
    EXPECT_NE(check.fault.message.find(c.message), std::string::npos)
        << c.what << ": " << check.fault.message;
    EXPECT_EQ(check.fault.offset, c.offset) << c.what;
  }
}

TEST(Reply, FaultReportShowsTheRawBytesAroundIt) {
  std::string corrupted = goodReply;
  corrupted[64] = '\x07';
  std::vector<uint8_t> bytes = bytesOf(corrupted);
  wire::ReplyCheck check = wire::checkReply(bytes);
  ASSERT_FALSE(check.ok);
  std::string text = wire::describeFault(bytes, check.fault);
  EXPECT_NE(text.find(">     64  \"\\x07.50000000000000\""), std::string::npos) << text;
  EXPECT_EQ(check.fault.message.find('\x07'), std::string::npos)
      << "raw control byte in the message";
  EXPECT_NE(text.find("    48  \"500.000000000000\""), std::string::npos)
      << text;  // the record before
  EXPECT_NE(text.find("    80  \"20.0000000000000\""), std::string::npos) << text;  // and after
}

TEST(Reply, CountChecksNeedOnlyTheCountRecords) {
  wire::CountCheck check = wire::checkCounts(bytesOf(goodReply.substr(0, 32)));
  ASSERT_TRUE(check.ok);
  EXPECT_EQ(check.values, 8);
  EXPECT_EQ(wire::replyPauses(400), 0);
  EXPECT_EQ(wire::replyPauses(401), 1);
  EXPECT_EQ(wire::replyPauses(2048), 4);
}

struct SignalCase {
  const char* what;
  const char* text;
  signal_file::Options options;
  std::vector<double> samples;  // when it parses
  const char* error;            // part of the message otherwise
};

signal_file::Options opt(int column, bool skipHeader = false, bool allowNonfinite = false,
                         std::string columnName = "") {
  return {column, skipHeader, allowNonfinite, std::move(columnName)};
}

TEST(SignalFile, LinesColumnsAndErrors) {
  const SignalCase cases[] = {
      {"one a line", "1.5\n-2\n 3e-3 \r\n\n", {}, {1.5, -2, 3e-3}, nullptr},
      {"csv column", "t,mv\n0,1.5\n1,-2\n", opt(2, true), {1.5, -2}, nullptr},
      {"header", "mv\n1.5\n", {}, {}, "<t>:1: not a number: \"mv\""},
      {"bad line", "1.5\n2.5x\n", {}, {}, "<t>:2: not a number: \"2.5x\""},
      {"header skipped only at the top", "mv\n1\nmv\n", opt(0, true), {}, "<t>:3: not a number"},
      {"missing column", "1,2\n3\n", opt(2, false), {}, "<t>:2: no column 2"},
      {"column by header name",
       "t, \"mv\"\n0,1.5\n1,-2\n",
       opt(0, false, false, "mv"),
       {1.5, -2},
       nullptr},
      {"no such header name",
       "t,mv\n0,1\n",
       opt(0, false, false, "uV"),
       {},
       "<t>:1: no column named \"uV\" in the header \"t,mv\""},
      {"empty", "\n \n", {}, {}, "<t>: no samples: the file is empty"},
      {"header name, no rows",
       "t,mv\n",
       opt(0, false, false, "mv"),
       {},
       "<t>: no samples in column 2"},
      {"everything skipped", "a\nb\n", opt(0, true), {}, "(--skip-header skipped all 2 lines)"},
      {"nan", "1\nnan\n", {}, {}, "<t>:2: \"nan\" is not a number: the node takes it"},
      {"infinity", "-inf\n", {}, {}, "<t>:1: \"-inf\" is an infinity"},
      {"beyond single precision", "1\n2\n1e39\n", {}, {}, "<t>:3: \"1e39\" is beyond single"},
      {"overflowing double", "1e400\n", {}, {}, "is an infinity"},
      {"allowed", "nan\ninf\n1e39\n", opt(0, false, true), {NAN, INFINITY, 1e39}, nullptr},
      {"largest single", "3.4028234e38\n", {}, {3.4028234e38}, nullptr},
  };
  for (const auto& c : cases) {
    signal_file::Result r = signal_file::parse(c.text, "<t>", c.options);
    if (c.error) {
      EXPECT_FALSE(r.ok) << c.what;
      EXPECT_NE(r.error.find(c.error), std::string::npos) << c.what << ": " << r.error;
    } else {
      EXPECT_TRUE(r.ok) << c.what << ": " << r.error;
      ASSERT_EQ(r.samples.size(), c.samples.size()) << c.what;
      for (std::size_t i = 0; i < r.samples.size(); ++i) {
        if (std::isnan(c.samples[i]))
          EXPECT_TRUE(std::isnan(r.samples[i])) << c.what;
        else
          EXPECT_EQ(r.samples[i], c.samples[i]) << c.what;
      }
    }
  }
  // Warnings name the line a sample came from, blank lines and a skipped header counted.
  signal_file::Options skipping = opt(0, true);
  skipping.skipBlank = true;
  EXPECT_EQ(signal_file::parse("mv\n1\n\n2\n", "<t>", skipping).lines,
            (std::vector<std::size_t>{2, 4}));

  std::string many;
  for (int i = 0; i < 1025; ++i) many += "1\n";
  signal_file::Result r = signal_file::parse(many, "big", {});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error,
            "big: 1025 samples, a request holds at most 1024: cut the signal into blocks of at "
            "most 1024 samples (e.g. split -l 1024) and send each");
}

// Replies back to back are cut where their count records say; a broken tail stays one piece.
TEST(Verify, SplitsRepliesAndSaysWhichTheModelKnows) {
  const std::string a = replyOf({"1.5", "1024."});
  const std::string b = replyOf({"0.", "1000.", "2.5", "24."});
  std::vector<std::vector<uint8_t>> pieces = verify::splitReplies(bytesOf(a + b + "7.0"));
  ASSERT_EQ(pieces.size(), 3U);
  EXPECT_EQ(pieces[0], bytesOf(a));
  EXPECT_EQ(pieces[1], bytesOf(b));
  EXPECT_EQ(pieces[2], bytesOf("7.0"));
  EXPECT_EQ(verify::splitReplies(bytesOf(a.substr(0, 40))).front(), bytesOf(a.substr(0, 40)));

  // Before the run's first full block the node's earlier input shows through.
  const std::size_t counts[] = {16, 1024, 5, 0};
  EXPECT_EQ(verify::determined(counts), (std::vector<bool>{false, true, true, true}));

  // A reply cut short: both real lengths, not the shorter one twice.
  EXPECT_EQ(verify::firstDifference(bytesOf(b.substr(0, 48)), bytesOf(b)),
            "first difference at byte 48 (record 3): node (none), model \"1000.00000000000\"; "
            "node 48 bytes, model 96 bytes");
}

TEST(Trace, LogTextAndHexLines) {
  EXPECT_EQ(trace::escaped(bytesOf(std::string("1024\"\\\n\0", 8))), R"("1024\"\\\x0a\x00")");
  EXPECT_EQ(trace::hexLines(bytesOf("0001abc"), "> "),
            "> 0000  30 30 30 31 61 62 63                             |0001abc|\n");
}

// A fake /sys/class/tty: USB adapters and modems are listed, a ttyS without a UART is not.
TEST(Ports, FromTheSystemsDeviceNames) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("sigcomp-ports-" + std::to_string(::getpid()));
  fs::remove_all(root);
  auto port = [&](const std::string& name, const char* driver, const char* type) {
    fs::create_directories(root / "tty" / name);
    if (driver) {
      fs::create_directories(root / "drivers" / driver);
      fs::create_directories(root / "devices" / name);
      fs::create_directory_symlink(root / "devices" / name, root / "tty" / name / "device");
      fs::create_directory_symlink(root / "drivers" / driver, root / "devices" / name / "driver");
    }
    if (type) std::ofstream(root / "tty" / name / "type") << type << "\n";
  };
  port("ttyUSB0", "ftdi_sio", nullptr);
  port("ttyACM0", "cdc_acm", nullptr);
  port("ttyS0", "port", "4");
  port("ttyS1", "port", "0");
  port("tty1", nullptr, nullptr);
  std::ofstream(root / "devices" / "ttyUSB0" / "manufacturer") << "FTDI\n";
  std::ofstream(root / "devices" / "ttyUSB0" / "product") << "FT232R USB UART\n";
  fs::create_directories(root / "by-id");
  fs::create_symlink("/dev/ttyUSB0", root / "by-id" / "usb-FTDI_FT232R_A1-if00-port0");
  std::vector<ports::Port> found = ports::list(root / "tty", root / "by-id");
  fs::remove_all(root);
  ASSERT_EQ(found.size(), 3U);
  EXPECT_EQ(found[0].device, "/dev/ttyACM0");
  EXPECT_EQ(found[0].about, "cdc_acm");
  EXPECT_EQ(found[1].device, "/dev/ttyS0");
  EXPECT_EQ(found[2].device, "/dev/ttyUSB0");
  EXPECT_EQ(found[2].about, "FTDI FT232R USB UART");
  EXPECT_EQ(found[2].byId, (root / "by-id" / "usb-FTDI_FT232R_A1-if00-port0").string());
}

}  // namespace
