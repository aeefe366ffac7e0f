// Replies: their records parsed and checked, and a fault shown as a person reads it.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "wire.h"

namespace wire {

int replyPauses(int values) {
  return static_cast<int>(std::count_if(pauseAfterRecord.begin(), pauseAfterRecord.end(),
                                        [values](int record) { return record < values; }));
}

const Level& levelOf(int index) {
  for (const Level& level : levels) {
    if (index < level.first + level.count) return level;
  }
  return levels.back();
}

bool parseRecord(std::span<const uint8_t> record, double& value) {
  if (record.size() != recordLength) return false;
  char text[recordLength + 1];
  for (std::size_t i = 0; i < recordLength; ++i) {
    if (record[i] < 0x20 || record[i] > 0x7E) return false;
    text[i] = static_cast<char>(record[i]);
  }
  text[recordLength] = '\0';
  char* end = nullptr;
  value = std::strtod(text, &end);
  std::size_t used = static_cast<std::size_t>(end - text);
  if (used == recordLength) return true;
  // "inf" or "nan" text cannot take the node's '0' padding as part of the number.
  return used > 0 && !std::isfinite(value) &&
         std::all_of(text + used, text + recordLength, [](char c) { return c == '0'; });
}

namespace {

std::string escaped(std::span<const uint8_t> bytes) {
  std::string out;
  for (uint8_t b : bytes) {
    if (b >= 0x20 && b <= 0x7E && b != '"' && b != '\\') {
      out += static_cast<char>(b);
    } else {
      out += fmt::format("\\x{:02x}", b);
    }
  }
  return out;
}

// One record as a person can read it, control bytes escaped.
std::string recordText(std::span<const uint8_t> bytes, std::size_t offset) {
  std::size_t end = std::min(bytes.size(), offset + recordLength);
  return offset < end ? escaped(bytes.subspan(offset, end - offset)) : std::string();
}

Fault recordFault(std::span<const uint8_t> bytes, std::size_t offset, const std::string& what) {
  return {fmt::format(
              "{} (bytes {}..{}): expected 16 printable characters forming a number, got \"{}\"",
              what, offset, offset + recordLength - 1, recordText(bytes, offset)),
          offset, recordLength};
}

bool wholeNumber(double v) {
  return std::isfinite(v) && v == std::floor(v);
}

}  // namespace

CountCheck checkCounts(std::span<const uint8_t> bytes) {
  CountCheck check;
  if (bytes.size() < 2 * recordLength) {
    check.fault = {fmt::format("reply too short: it begins with two 16-byte count records, "
                               "but only {} bytes arrived",
                               bytes.size()),
                   bytes.size(), 0};
    return check;
  }
  double first = 0;
  double second = 0;
  if (!parseRecord(bytes.subspan(0, recordLength), first)) {
    check.fault = recordFault(bytes, 0, "count record 1");
    return check;
  }
  if (!parseRecord(bytes.subspan(recordLength, recordLength), second)) {
    check.fault = recordFault(bytes, recordLength, "count record 2");
    return check;
  }
  if (!std::equal(bytes.begin(), bytes.begin() + recordLength, bytes.begin() + recordLength)) {
    check.fault = {fmt::format("the two count records differ: \"{}\" and \"{}\"",
                               recordText(bytes, 0), recordText(bytes, recordLength)),
                   0, 2 * recordLength};
    return check;
  }
  if (!wholeNumber(first) || first < 2 || first > maxReplyValues ||
      static_cast<int>(first) % 2 != 0) {
    check.fault = {fmt::format("the count record says {}: expected an even number of value records "
                               "from 2 to {} (two per run)",
                               first, maxReplyValues),
                   0, 2 * recordLength};
    return check;
  }
  check.ok = true;
  check.values = static_cast<int>(first);
  return check;
}

ReplyCheck checkReply(std::span<const uint8_t> bytes) {
  ReplyCheck check;
  CountCheck counts = checkCounts(bytes);
  if (!counts.ok) {
    check.fault = counts.fault;
    return check;
  }
  const int values = counts.values;
  const std::size_t expected = replyLength(values);
  Reply& reply = check.reply;
  reply.values = values;
  reply.bytes = bytes.size();
  int covered = 0;
  for (int a = 0; a < values; ++a) {
    std::size_t offset = replyLength(a);
    if (offset + recordLength > bytes.size()) {
      check.fault = {fmt::format("reply cut short: {} value records announce {} bytes, "
                                 "{} arrived (value record {} incomplete)",
                                 values, expected, bytes.size(), a),
                     bytes.size(), 0};
      return check;
    }
    double value = 0;
    if (!parseRecord(bytes.subspan(offset, recordLength), value)) {
      check.fault = recordFault(bytes, offset, fmt::format("value record {}", a));
      return check;
    }
    if (a % 2 == 0) {
      reply.runs.push_back({value, 0});
      continue;
    }
    if (!wholeNumber(value) || value < 1 || value > coefficientCount - covered) {
      check.fault = {
          fmt::format("value record {} (bytes {}..{}) is the length of run {}: expected a "
                      "whole number from 1 to {} (what is left of the {} coefficients), got \"{}\"",
                      a, offset, offset + recordLength - 1, a / 2, coefficientCount - covered,
                      coefficientCount, recordText(bytes, offset)),
          offset, recordLength};
      return check;
    }
    reply.runs.back().length = static_cast<int>(value);
    covered += static_cast<int>(value);
  }
  if (covered != coefficientCount) {
    std::size_t last = replyLength(values - 1);
    check.fault = {
        fmt::format("the run lengths add up to {}, expected {}", covered, coefficientCount), last,
        recordLength};
    return check;
  }
  if (bytes.size() > expected) {
    check.fault = {
        fmt::format("{} bytes after the end of the reply: {} value records make {} bytes",
                    bytes.size() - expected, values, expected),
        expected, bytes.size() - expected};
    return check;
  }
  reply.coefficients.reserve(coefficientCount);
  for (const Run& run : reply.runs)
    reply.coefficients.insert(reply.coefficients.end(), run.length, run.value);
  check.ok = true;
  return check;
}

std::string describeFault(std::span<const uint8_t> bytes, const Fault& fault) {
  std::string out = fault.message + "\n  bytes around it:\n";
  const std::size_t first =
      fault.offset >= recordLength ? (fault.offset / recordLength - 1) * recordLength : 0;
  const std::size_t faultEnd = fault.offset + std::max<std::size_t>(fault.length, 1);
  const std::size_t last = std::min(bytes.size(), faultEnd + recordLength);
  for (std::size_t offset = first; offset < last; offset += recordLength) {
    bool marked = offset < faultEnd && offset + recordLength > fault.offset;
    out +=
        fmt::format("  {} {:6}  \"{}\"\n", marked ? '>' : ' ', offset, recordText(bytes, offset));
  }
  if (fault.offset >= bytes.size()) out += fmt::format("  > {:6}  (no more bytes)\n", bytes.size());
  return out;
}

}  // namespace wire
