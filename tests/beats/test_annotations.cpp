#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "annotations.h"

namespace {

const std::string atr = std::string(SIGCOMP_MITDB_100) + "/100.atr";
constexpr std::int64_t recordLength = 650000;  // 100.hea

TEST(Annotations, Record100BeatsFirstAndLast) {
  const beats::ReadResult read = beats::readAnnotations(atr, recordLength);
  ASSERT_TRUE(read.ok) << read.error;
  // Bytes 0-7: 12 70 | 03 fc | 28 4e 00 00. Word 0x7012: code 28 ("+", rhythm change) at
  // sample 0x012 = 18; word 0xfc03: AUX of 3 bytes, "(N" and its zero, padded to 4.
  // Bytes 8-11: 3b 04 | 25 05. Word 0x043b: code 1 (N) after 0x03b = 59 samples, at 77;
  // word 0x0525: code 1 after 0x125 = 293, at 370.
  const beats::Annotation& rhythm = read.annotations.front();
  EXPECT_EQ(rhythm.sample, 18);
  EXPECT_EQ(beats::mnemonic(rhythm.code), "+");
  EXPECT_EQ(rhythm.aux, "(N");
  EXPECT_FALSE(beats::isBeat(rhythm.code));

  const std::vector<std::int64_t> beatsAt = beats::beatSamples(read.annotations);
  // 2239 N, 33 A and 1 V beside the one rhythm annotation.
  EXPECT_EQ(read.annotations.size(), 2274U);
  ASSERT_EQ(beatsAt.size(), 2273U);
  EXPECT_EQ(beatsAt[0], 77);
  EXPECT_EQ(beatsAt[1], 370);
  // The file's last six bytes, from 4552: fa 04 | 01 05 | 00 00. Word 0x04fa: N after 250,
  // at 649734; word 0x0501: N after 257, at 649991 (the running sum of every step before);
  // then the end-of-file word.
  EXPECT_EQ(beatsAt[beatsAt.size() - 2], 649734);
  EXPECT_EQ(beatsAt.back(), 649991);
  EXPECT_EQ(read.annotations.back().offset, 4554U);
  EXPECT_EQ(beats::mnemonic(read.annotations.back().code), "N");
}

// Words as the file holds them, little-endian.
std::vector<std::uint8_t> words(std::initializer_list<unsigned> values) {
  std::vector<std::uint8_t> bytes;
  for (unsigned value : values) {
    bytes.push_back(static_cast<std::uint8_t>(value & 0xff));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  return bytes;
}

constexpr unsigned word(unsigned code, unsigned step) {
  return code << 10 | step;
}

TEST(Annotations, ModifiersAndLongSteps) {
  // N at 5; SKIP of 0x00012345 (high half first); V 3 later; its SUB 2, CHN 1, NUM 7; a
  // comment (") with AUX "hi"; then N, which keeps CHN and NUM but not SUB.
  const auto bytes =
      words({word(1, 5), word(59, 0), 0x0001, 0x2345, word(5, 3), word(61, 2), word(62, 1),
             word(60, 7), word(22, 0), word(63, 2), 0x6968, word(1, 10), 0});
  const beats::ReadResult read = beats::parseAnnotations(bytes, "x.atr", std::nullopt);
  ASSERT_TRUE(read.ok) << read.error;
  ASSERT_EQ(read.annotations.size(), 4U);
  const beats::Annotation& v = read.annotations[1];
  EXPECT_EQ(v.sample, 5 + 0x12345 + 3);
  EXPECT_EQ(beats::mnemonic(v.code), "V");
  EXPECT_EQ(v.subtype, 2);
  EXPECT_EQ(v.channel, 1);
  EXPECT_EQ(v.number, 7);
  EXPECT_EQ(read.annotations[2].aux, "hi");
  EXPECT_FALSE(beats::isBeat(read.annotations[2].code));
  const beats::Annotation& last = read.annotations[3];
  EXPECT_EQ(last.sample, v.sample + 10);
  EXPECT_EQ(last.subtype, 0);
  EXPECT_EQ(last.channel, 1);
  EXPECT_EQ(last.number, 7);
  EXPECT_EQ(beats::beatSamples(read.annotations).size(), 3U);
}

TEST(Annotations, BadFilesNameFileAndByte) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* message;
  };
  std::vector<Case> cases = {
      {"no end word", words({word(1, 5)}), "byte 2: the file ends without the end-of-file"},
      {"half a word", {0x05, 0x04, 0x05}, "byte 2: the file ends inside a word"},
      {"short SKIP", words({word(1, 5), word(59, 0), 0x0001}),
       "byte 2: the file ends inside a SKIP"},
      {"short AUX", words({word(1, 5), word(63, 5), 0x6968, 0}), "byte 2: the file ends inside 5"},
      {"unknown code", words({word(1, 5), word(15, 1), 0}), "byte 2: unknown annotation code 15"},
      {"code 0", words({word(0, 4), 0}), "byte 0: unknown annotation code 0"},
      {"modifier first", words({word(61, 1), word(1, 5), 0}), "byte 0: a modifier word"},
      {"past the end", words({word(1, 5), word(1, 95), 0}),
       "byte 2: annotation at sample 100 is past the record's end (100 samples)"},
  };
  for (const Case& c : cases) {
    const beats::ReadResult read = beats::parseAnnotations(c.bytes, "x.atr", 100);
    EXPECT_FALSE(read.ok) << c.what;
    EXPECT_TRUE(read.annotations.empty()) << c.what;
    EXPECT_NE(read.error.find(std::string("x.atr: ") + c.message), std::string::npos)
        << c.what << ": " << read.error;
  }
  const beats::ReadResult missing = beats::readAnnotations("/nonexistent/100.atr", 100);
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error.find("/nonexistent/100.atr"), std::string::npos);
}

}  // namespace
