#include "annotations.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>

namespace beats {

namespace {

// Word codes above the annotation codes: modifiers of the annotation before them, and the
// long time step.
constexpr int skipCode = 59;
constexpr int numCode = 60;
constexpr int subCode = 61;
constexpr int chanCode = 62;
constexpr int auxCode = 63;

// The labels of the standard codes, index = code; "" where no code is assigned.
constexpr std::array<const char*, 42> labels = {
    "",  "N", "L", "R", "a", "V", "F", "J", "A",  "S", "E", "j", "/", "Q",
    "~", "",  "|", "",  "s", "T", "*", "D", "\"", "=", "p", "B", "^", "t",
    "+", "u", "?", "!", "[", "]", "e", "n", "@",  "x", "f", "(", ")", "r"};

unsigned word(std::span<const std::uint8_t> bytes, std::size_t at) {
  return bytes[at] | (static_cast<unsigned>(bytes[at + 1]) << 8);
}

}  // namespace

std::string mnemonic(int code) {
  if (code < 0 || code >= static_cast<int>(labels.size())) return "";
  return labels[static_cast<std::size_t>(code)];
}

bool isBeat(int code) {
  // N L R a V F J A S E j / Q, then B ? e n f r.
  constexpr std::array<int, 19> beatCodes = {1,  2,  3,  4,  5,  6,  7,  8,  9, 10,
                                             11, 12, 13, 25, 30, 34, 35, 38, 41};
  return std::find(beatCodes.begin(), beatCodes.end(), code) != beatCodes.end();
}

ReadResult parseAnnotations(std::span<const std::uint8_t> bytes, const std::string& name,
                            std::optional<std::int64_t> recordLength) {
  ReadResult result;
  auto fail = [&](std::size_t at, const std::string& what) {
    result.annotations.clear();
    result.error = fmt::format("{}: byte {}: {}", name, at, what);
    return result;
  };
  std::int64_t time = 0;
  int number = 0;
  int channel = 0;
  std::size_t at = 0;
  for (;;) {
    if (at == bytes.size())
      return fail(at, "the file ends without the end-of-file word (truncated?)");
    if (at + 2 > bytes.size()) return fail(at, "the file ends inside a word (truncated)");
    const unsigned value = word(bytes, at);
    const int code = static_cast<int>(value >> 10);
    const int field = static_cast<int>(value & 0x3ffU);
    if (value == 0) break;
    const std::size_t wordAt = at;
    at += 2;
    Annotation* last = result.annotations.empty() ? nullptr : &result.annotations.back();
    if (code >= numCode && last == nullptr)
      return fail(wordAt, fmt::format("a modifier word (code {}) before any annotation", code));
    switch (code) {
      case skipCode: {
        if (at + 4 > bytes.size()) return fail(wordAt, "the file ends inside a SKIP (truncated)");
        // The step is a 32-bit integer stored high half first, each half little-endian.
        const auto step = static_cast<std::int32_t>((word(bytes, at) << 16) | word(bytes, at + 2));
        if (step < 0) return fail(wordAt, fmt::format("a SKIP of {} samples goes back", step));
        time += step;
        at += 4;
        continue;
      }
      case numCode:
        number = field;
        last->number = field;
        continue;
      case subCode:
        last->subtype = field;
        continue;
      case chanCode:
        channel = field;
        last->channel = field;
        continue;
      case auxCode: {
        const std::size_t padded = static_cast<std::size_t>(field) + (field & 1);
        if (at + padded > bytes.size())
          return fail(wordAt,
                      fmt::format("the file ends inside {} bytes of AUX text (truncated)", field));
        // The text may carry its own terminating zero inside its count.
        std::string text(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at) + field);
        if (const auto end = text.find('\0'); end != std::string::npos) text.resize(end);
        last->aux = std::move(text);
        at += padded;
        continue;
      }
      default:
        break;
    }
    if (mnemonic(code).empty())
      return fail(wordAt, fmt::format("unknown annotation code {}", code));
    time += field;
    if (recordLength && time >= *recordLength)
      return fail(wordAt, fmt::format("annotation at sample {} is past the record's end ({} "
                                      "samples)",
                                      time, *recordLength));
    Annotation annotation;
    annotation.sample = time;
    annotation.code = code;
    annotation.number = number;
    annotation.channel = channel;
    annotation.offset = wordAt;
    result.annotations.push_back(std::move(annotation));
  }
  result.ok = true;
  return result;
}

ReadResult readAnnotations(const std::string& path, std::optional<std::int64_t> recordLength) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ReadResult result;
    result.error = fmt::format("{}: cannot open the annotation file", path);
    return result;
  }
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
  return parseAnnotations(bytes, path, recordLength);
}

std::vector<std::int64_t> beatSamples(const std::vector<Annotation>& annotations) {
  std::vector<std::int64_t> samples;
  for (const Annotation& annotation : annotations)
    if (isBeat(annotation.code)) samples.push_back(annotation.sample);
  return samples;
}

std::vector<std::int64_t> beatsInWindow(std::span<const std::int64_t> beats, std::int64_t first,
                                        std::int64_t count) {
  std::vector<std::int64_t> inside;
  for (std::int64_t beat : beats)
    if (beat >= first && beat - first < count) inside.push_back(beat - first);
  return inside;
}

}  // namespace beats
