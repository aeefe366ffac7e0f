// Request intake, reply records and the record text.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "node_harness.h"
#include "platform.h"
#include "protocol.h"
#include "rle.h"
#include "sim_board.h"
#include "test_values.h"
#include "timebase.h"
#include "uart.h"
#include "wire_format.h"
#include "work_arrays.h"

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();

// The record ftoa gives for v, with the buffer checked for writes past its end.
std::string record(float v) {
  char buf[recordBufferLength + 8];
  std::memset(buf, '0', recordBufferLength);
  std::memset(buf + recordBufferLength, '#', 8);
  ftoa(v, buf, 7);
  EXPECT_EQ(std::string(buf + recordBufferLength, 8), "########") << "overrun for " << v;
  return {buf, recordLength};
}

TEST(Record, WorkedValues) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.0F, "0.00000000000000"},
      {2.0F, "2.00000000000000"},
      {-0.5F, "-0.5000000000000"},
      {12.25F, "12.2500000000000"},
      {1024.0F, "1024.00000000000"},
      {0.1F, "0.10000000000000"},
      {0.0001F, "0.00010000000000"},
      {-1e-9F, "-0.0000000000000"},
      {3.14159265F, "3.14159270000000"},
      {123456789.0F, "123456792.000000"},
      {-12345678.0F, "-12345678.000000"},
      {std::nanf(""), "0.00000000000000"},
      {-0.0F, "0.00000000000000"},
      // Truncated fraction, but the product is rounded to single precision first.
      {-123.456F, "-123.45600130000"},
      {0.12345678F, "0.12345670000000"},
      {2147483520.0F, "2147483520.00000"},  // largest value below 2^31
  };
  for (const auto& c : cases) EXPECT_EQ(record(c.value), c.text) << c.value;
}

TEST(Record, BeyondTheIntRangeIsAnExponentFormOrInfinity) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {2147483648.0F, "2.1474836480e+09"},
      {-2147483648.0F, "-2.147483648e+09"},
      {FLT_MAX, "3.4028234664e+38"},
      {-FLT_MAX, "-3.402823466e+38"},
      {-34359738368.0F, "-3.435973837e+10"},  // rounds up in the last kept digit
      {inf, "inf0000000000000"},
      {-inf, "-inf000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(record(c.value), c.text) << c.value;
}

// Over a spread of bit patterns: 16 bytes without NUL that read back as the value.
TEST(Record, ReadsBackAsTheValueAcrossBitPatterns) {
  for (uint64_t b = 0; b <= 0xFFFFFFFFULL; b += 0x10001ULL * 3) {
    const auto bits = static_cast<uint32_t>(b);
    const float v = std::bit_cast<float>(bits);
    const std::string r = record(v);
    ASSERT_EQ(r.find('\0'), std::string::npos) << r;
    const double back = std::strtod(r.c_str(), nullptr);
    if (std::isnan(v)) {
      EXPECT_EQ(r, "0.00000000000000");
    } else if (std::fabs(v) < 2147483648.0F) {
      // Integer digits exact; the shown fraction digits within one unit of truncation.
      const bool negative = v < 0;
      const double mag = std::fabs(static_cast<double>(v));
      const std::string intDigits = std::to_string(static_cast<long long>(mag));
      EXPECT_EQ(r.substr(negative ? 1 : 0, intDigits.size()), intDigits) << v;
      const int shown = std::min<int>(
          7, recordLength - (negative ? 1 : 0) - static_cast<int>(intDigits.size()) - 1);
      EXPECT_LE(std::fabs(back - static_cast<double>(v)), 2 * std::pow(10.0, -shown)) << r;
    } else if (std::isinf(v)) {
      EXPECT_EQ(back, static_cast<double>(v)) << r;
    } else {
      EXPECT_EQ(static_cast<float>(back), v) << r;
      char expected[32];  // the C library's correctly rounded form as the reference
      std::snprintf(expected, sizeof expected, v < 0 ? "%.9e" : "%.10e", static_cast<double>(v));
      EXPECT_EQ(r, expected);
    }
  }
}

TEST(IntToStr, PadsAndAppendsOneZeroCharacter) {
  char s[12];
  std::memset(s, 'x', sizeof s);
  EXPECT_EQ(intToStr(0, s, 0), 0);
  EXPECT_EQ(std::string(s, 2), "0x");

  std::memset(s, 'x', sizeof s);
  EXPECT_EQ(intToStr(42, s, 5), 5);
  EXPECT_EQ(std::string(s, 7), "000420x");
}

// ---- request intake -----------------------------------------------------------

class Intake : public ::testing::Test {
 protected:
  void SetUp() override { harness::powerOn(); }

  static sim::RunEnded::Why receive(const std::string& request) {
    sim::hostSendWhenRead(bytes(request));
    return sim::run([] {
      uartSetup();
      EXPECT_TRUE(UARTreceive());
    });
  }
};

TEST_F(Intake, CountFieldsTakeOnlyTheirFourCharacters) {
  const struct {
    const char* count;
    int stored;  // fields the node takes
  } cases[] = {{"0000", 0}, {"-001", 0}, {"abcd", 0}, {"0002", 2},
               {" 2  ", 2}, {"2 0 ", 2}, {"+003", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    harness::powerOn();
    std::fill(InputData, InputData + workArrayLength, -7.0F);
    // The 5th character is a digit: a conversion that ran past the field would see it.
    std::string request = std::string(c.count);
    for (int i = 0; i < 4; i++) request += "1.5      ";
    EXPECT_EQ(receive(request), sim::RunEnded::Why::returned);
    for (int i = 0; i < 4; i++) EXPECT_EQ(InputData[i], i < c.stored ? 1.5F : -7.0F) << i;
    EXPECT_EQ(sim::bytesDelivered(), static_cast<uint64_t>(4 + 9 * c.stored));
  }
}

TEST_F(Intake, SampleFieldsConvertExactlyTheirNineCharacters) {
  const struct {
    const char* field;
    float stored;
  } cases[] = {
      {"         ", 0.0F}, {"12.5abcde", 12.5F}, {"-3.25e2  ", -325.0F},      {"000000001", 1.0F},
      {"1e400    ", inf},  {" 0.1     ", 0.1F},  {"123456789", 123456792.0F},
  };
  std::string request = "0" + std::to_string(std::size(cases));
  request.insert(0, 4 - request.size(), '0');
  for (const auto& c : cases) request += c.field;
  request += "e5";  // would extend the last field if the conversion read on
  EXPECT_EQ(receive(request), sim::RunEnded::Why::returned);
  for (std::size_t i = 0; i < std::size(cases); i++) {
    EXPECT_EQ(InputData[i], cases[i].stored) << cases[i].field;
  }
}

TEST_F(Intake, SurplusFieldsAreReadAndDroppedKeepingTheStreamAligned) {
  std::string request = "1030";
  for (int i = 0; i < 1030; i++) request += (i < 1024 ? "2        " : "9        ");
  request +=
      "0001"
      "5        ";
  sim::hostSendWhenRead(bytes(request));
  EXPECT_EQ(sim::run([] {
              uartSetup();
              EXPECT_TRUE(UARTreceive());
              EXPECT_TRUE(UARTreceive());
            }),
            sim::RunEnded::Why::returned);
  EXPECT_EQ(InputData[0], 5.0F);
  EXPECT_EQ(InputData[1], 2.0F);
  EXPECT_EQ(InputData[1023], 2.0F);
  for (float32_t* a : {Pomocna, Prenos, After, VystupWT}) {
    EXPECT_TRUE(std::none_of(a, a + workArrayLength, [](float x) { return x == 9.0F; }));
  }
  EXPECT_FALSE(sim::hostHasPending());
}

// ---- reply ----------------------------------------------------------------------

float values[runListCapacity];

std::string lineText() {
  const std::vector<uint8_t> line = sim::takeTransmitted();
  return {line.begin(), line.end()};
}

class Reply : public ::testing::Test {
 protected:
  void SetUp() override { harness::powerOn(); }

  // Runs UARTsend(values, m) with the tick going; returns what is on the line when it returns.
  static std::string send(int m) {
    EXPECT_EQ(sim::run([m] {
                uartSetup();
                SysTick_Config(CMU_ClockFreqGet(cmuClock_CORE) / 1000);
                UARTsend(values, m);
              }),
              sim::RunEnded::Why::returned);
    return lineText();
  }

  // The same, then lets the transmitter empty the ring; returns the whole reply.
  static std::string sendAll(int m) {
    std::string line = send(m);
    sim::setTimeLimit(sim::nowNs() + 1'000'000'000);  // far longer than 256 bytes take
    sim::run([] {
      for (;;) boardWaitSpin(BoardWait::delay);
    });
    return line + lineText();
  }
};

TEST_F(Reply, CountRecordTwiceThenOneRecordPerValue) {
  values[0] = 0.5F;
  values[1] = -2.0F;
  values[2] = 1024.0F;
  EXPECT_EQ(sendAll(3),
            "3.00000000000000"
            "3.00000000000000"
            "0.50000000000000"
            "-2.0000000000000"
            "1024.00000000000");
}

TEST_F(Reply, PausesHalfASecondOnlyAfterRecord400) {
  const uint64_t byteNs = wire_format::byteTimeNs;
  const std::string upTo400 = send(400);
  const uint64_t t400 = sim::nowNs();
  EXPECT_LT(t400, 402ULL * 16 * byteNs) << "no pause for M <= 400";
  EXPECT_LT(upTo400.size(), 402U * 16U);  // the tail is still queued

  harness::powerOn();
  const std::string upTo401 = send(401);
  EXPECT_GE(sim::nowNs(), t400 + 500'000'000);
  EXPECT_EQ(upTo401.size(), 403U * 16U) << "the pause came after the last record";
}

TEST_F(Reply, ValuesPastTheFirstWorkArrayComeFromTheRunListOverflow) {
  for (int i = 0; i < workArrayLength; i++) values[i] = 1.0F;
  After[0] = 7.0F;
  After[1] = 3.0F;
  const std::string line = sendAll(workArrayLength + 2);
  ASSERT_EQ(line.size(), (workArrayLength + 4U) * 16U);
  EXPECT_EQ(line.substr(0, 16), "1026.00000000000");
  EXPECT_EQ(line.substr(line.size() - 48), "1.000000000000007.000000000000003.00000000000000");
}

}  // namespace
