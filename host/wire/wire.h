// What crosses the serial line, seen from the host: request fields, reply records,
// and the 1024 coefficients the run list stands for.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wire_format.h"

namespace wire {

// The facts themselves live in wire_format.h; these are the host's units of them.
constexpr int maxSamples = wire_format::maxRequestSamples;
constexpr std::size_t countFieldLength = wire_format::countFieldLength;
constexpr std::size_t sampleFieldLength = wire_format::sampleFieldLength;
constexpr std::size_t recordLength = wire_format::recordLength;
constexpr int coefficientCount = wire_format::coefficientCount;
constexpr int maxReplyValues = wire_format::maxReplyValues;

constexpr double msToSeconds(uint32_t ms) {
  return ms / 1000.0;
}

/// Seconds one byte takes on the line.
constexpr double byteSeconds =
    static_cast<double>(wire_format::bitsPerByte) / static_cast<double>(wire_format::lineBaud);
/// The node rests replyPauseSeconds after each of these value records.
constexpr auto pauseAfterRecord = wire_format::pauseAfterRecord;

// The node's timings, as a host must respect them.
/// Bytes the node holds while it is not reading a request; more are dropped.
constexpr std::size_t receiveRingBytes = wire_format::receiveRingBytes;
/// The lamp test after a reset, before the first "WAITING".
constexpr double lampTestSeconds = msToSeconds(wire_format::lampTestMs);
/// From showing "WAITING" until the node reads a request.
constexpr double intakeDelaySeconds = msToSeconds(wire_format::intakeDelayMs);
/// The node shows "END" this long after each reply.
constexpr double endSeconds = msToSeconds(wire_format::endMs);
/// The pause after each record of pauseAfterRecord.
constexpr double replyPauseSeconds = msToSeconds(wire_format::replyPauseMs);
/// From the last byte of a reply until the node reads again: "END", then "WAITING".
constexpr double busyAfterReplySeconds = msToSeconds(wire_format::busyAfterReplyMs);
/// After a receive overflow the node drops everything until the line has been quiet
/// this long, sends no reply, then shows "WAITING" again.
constexpr double overflowQuietSeconds = msToSeconds(wire_format::resyncQuietMs);
/// Once a request has begun, a quiet line this long ends it on the node ("LOST").
constexpr double requestTimeoutSeconds = msToSeconds(wire_format::requestTimeoutMs);
/// The node's clock may run this much fast or slow (a fraction).
constexpr double clockTolerance = wire_format::clockTolerancePermille / 1000.0;

/// One sample as the node will read it back.
struct SampleField {
  std::array<char, sampleFieldLength> text;  ///< blank-padded on the right
  float stored;                              ///< what the node's atof gives, in single precision
  bool exact;  ///< stored equals the sample rounded to single precision
};

/// The most precise 9-character field for `value`: plain decimal when that reproduces
/// the single-precision value, otherwise whichever form comes closest (exponent form
/// for very small or large magnitudes).
SampleField formatSample(double value);

/// formatSample(value)'s stored and exact without its text: a few steps for a value that
/// is the double of a decimal its plain field writes out in full (what records hold: a
/// WFDB sample is adu / gain), formatSample itself for every other value.
float storedSample(double value, bool& exact);
/// storedSample of every value into stored[i] (as many), four at a time where the
/// processor has the lanes; the indices of the values whose field is not exact are
/// appended to `inexact`.
void storedSamples(std::span<const double> values, std::span<float> stored,
                   std::vector<std::size_t>& inexact);

/// The request bytes: count field, then one field per sample. Indices of samples
/// whose field is not exact are appended to `inexact` when it is given.
std::vector<uint8_t> buildRequest(std::span<const double> samples,
                                  std::vector<std::size_t>* inexact = nullptr);
/// The count field announcing `count` samples (its first four characters when longer).
std::string countField(int count);

constexpr std::size_t requestLength(std::size_t samples) {
  return countFieldLength + sampleFieldLength * samples;
}
constexpr std::size_t replyLength(int values) {
  return recordLength * (static_cast<std::size_t>(values) + 2);
}
/// Records after which the node pauses, for a reply of `values` value records.
int replyPauses(int values);

/// The coefficient ranges of a reply, in index order.
struct Level {
  const char* name;   ///< short name for CSV and JSON
  const char* title;  ///< for people
  int first;
  int count;
};
constexpr std::array<Level, 5> levels = {{
    {"d1", "level 1", 0, 512},
    {"d2", "level 2", 512, 256},
    {"d3", "level 3", 768, 128},
    {"d4", "level 4", 896, 64},
    {"a4", "approximation", 960, 64},
}};
const Level& levelOf(int index);

struct Run {
  double value;
  int length;
};

struct Reply {
  int values = 0;                    ///< M, from the count records
  std::vector<Run> runs;             ///< M/2 runs
  std::vector<double> coefficients;  ///< 1024, the runs expanded
  std::size_t bytes = 0;
};

/// Where and why a reply breaks the format.
struct Fault {
  std::string message;  ///< what was expected and what came
  std::size_t offset;   ///< first byte concerned
  std::size_t length;   ///< bytes concerned (0: the fault is a missing byte)
};

struct CountCheck {
  bool ok = false;
  int values = 0;
  Fault fault;
};
/// Checks the two count records at the start of `bytes` (at least 32 bytes are needed).
CountCheck checkCounts(std::span<const uint8_t> bytes);

struct ReplyCheck {
  bool ok = false;
  Reply reply;
  Fault fault;
};
/// Checks a whole reply and decodes it.
ReplyCheck checkReply(std::span<const uint8_t> bytes);

/// The value of one record, when it is 16 printable bytes holding a number.
bool parseRecord(std::span<const uint8_t> record, double& value);

/// `fault` with the raw bytes around it, escaped, for a person to read.
std::string describeFault(std::span<const uint8_t> bytes, const Fault& fault);

}  // namespace wire
