// The wire format and the node's timing as a host relies on them: the one statement of
// each, shared by the firmware, the host tool, the tests and (read as text by
// python/sigcomp_wire.py) the scripts. Keep each value an integer literal, a list of them, or
// arithmetic on names defined above it: the Python reader accepts nothing else.
#pragma once

#include <array>
#include <cstdint>

namespace wire_format {

// ---- request and reply layout ------------------------------------------------------
/// Characters of a request's count field.
constexpr int countFieldLength = 4;
/// Characters of one sample field.
constexpr int sampleFieldLength = 9;
/// Characters of one reply record (the two count records and each value).
constexpr int recordLength = 16;
/// Samples a request stores; surplus fields are read and dropped.
constexpr int maxRequestSamples = 1024;
/// Coefficients of one decomposition, which the run list stands for.
constexpr int coefficientCount = 1024;
/// The run list holds up to one run per coefficient: two values each.
constexpr int maxReplyValues = 2 * coefficientCount;

// ---- the line ----------------------------------------------------------------------
constexpr uint32_t lineBaud = 115200;
/// Bit times of one byte on the line: 8N1.
constexpr uint32_t bitsPerByte = 10;
/// One byte's time on the line in whole nanoseconds (rounded down), as the sim board counts it.
constexpr uint64_t byteTimeNs = uint64_t{bitsPerByte} * 1000000000 / lineBaud;
/// Bytes the node holds while it is not reading a request; more are dropped.
constexpr uint32_t receiveRingBytes = 256;

// ---- the node's timing -------------------------------------------------------------
/// The node rests replyPauseMs after each of these value records (0-based).
constexpr std::array<int, 4> pauseAfterRecord = {400, 800, 1200, 1600};
constexpr uint32_t replyPauseMs = 500;
/// The lamp test at start-up, before the first "WAITING".
constexpr uint32_t lampTestMs = 500;
/// The node shows "END" this long after each reply.
constexpr uint32_t endMs = 5000;
/// From showing "WAITING" until the node reads a request.
constexpr uint32_t intakeDelayMs = 500;
/// After lost input the line must stay this quiet before a new request is read: long
/// against a host's scheduling hiccups mid-request, short beside the 5.5 s cycle.
constexpr uint32_t resyncQuietMs = 500;
/// Once a request's first byte has come, a quiet line this long ends the request: the node
/// shows "LOST", answers nothing for it and resynchronises. Far above a host's scheduling
/// hiccups, short against restarting a tool, long enough for a count typed by hand.
constexpr uint32_t requestTimeoutMs = 2000;
/// From the last byte of a reply until the node reads again.
constexpr uint32_t busyAfterReplyMs = endMs + intakeDelayMs;
/// How far the kit's clock, and with it every time above, may run fast or slow, in per
/// mille. The node runs from its internal RC oscillator (14 MHz band after reset); the
/// chip's datasheet gives that band about +-2 % at 25 C and lets it drift further over
/// temperature and supply, so a host allows 5 % either way.
constexpr uint32_t clockTolerancePermille = 50;

}  // namespace wire_format
