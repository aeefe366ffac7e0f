// The reference answer: the firmware's own code answering a request stream.
//
// Two ways to the same bytes. The full simulation runs nodeMain on the sim board, every
// byte on the line and every pause in virtual time. The fast path runs the firmware's
// own stages and record writer (stages.h) on each whole request straight from the
// buffer; its sample fields go through an exact double path where that path is provably
// the firmware's conversion, and through the firmware's conversion everywhere else
// (field_value.h).
//
// When they agree. The host of this model sends as the node reads (sim::hostSendWhenRead):
// a byte arrives only while the node waits for receive data, so the receive ring never
// holds more than the field being read, never overflows and no byte is ever early or
// lost. Nothing the node sends then depends on time: the pauses, "END" and the intake
// delay only move the clock, the chain takes none of it, and the node's answer to a
// request is a function of the request's bytes and of the received samples as the last request
// left it (a short request keeps the older samples behind its own). Bytes that do not
// form a number are converted as the node converts them, a count the node reads as
// negative announces no sample, surplus fields are read and dropped: all of that is the
// same code on both paths. So the fast path is the full simulation's answer for every
// stream: whole requests answered in order, an unfinished last request answered with
// nothing. tests/fuzz/fuzz_model.cpp checks it byte for byte on arbitrary streams. The
// full simulation stays for what only it can show: a host that sends at its own pace
// (early bytes, overflow, resync), where the ring and the clock decide, is the sim
// board's (sim::hostSendAt), not this model's.
//
// State. Each Node owns a workspace of the firmware's (workspace.h) and runs the
// firmware's stages on it, so nodes are independent: any number may run at once, each on
// one thread at a time. run() uses a node of its own. runSimulated() runs nodeMain on the
// sim board, whose state and the firmware's statics are one per process: one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "unfilled.h"

struct Workspace;

namespace model {

/// A reply buffer whose growth writes nothing: the record writers overwrite every byte
/// they keep.
using ReplyBytes = std::vector<uint8_t, Unfilled<std::allocator<uint8_t>>>;

struct Result {
  std::vector<uint8_t> replies;  ///< every byte the node sent, replies back to back
  bool clean = false;            ///< the input ended between requests
  std::string problem;           ///< why it is not clean, for a person
};

/// Feeds `requests` to a freshly started node and collects its replies, on the fast
/// path. The node's work arrays carry from request to request as on the board.
Result run(std::span<const uint8_t> requests);

/// The same through the full simulation of the board: nodeMain, the line and the clock.
Result runSimulated(std::span<const uint8_t> requests);

/// Result::problem for an input that ends `arrived` bytes into a request.
std::string unfinishedRequest(std::size_t arrived);

/// A node that keeps its state between calls, as the real one does: the work arrays
/// and the bytes of a request that has not arrived whole yet.
class Node {
 public:
  Node();  ///< freshly started: work arrays zero, nothing received
  ~Node();
  Node(Node&&) noexcept;
  Node& operator=(Node&&) noexcept;

  /// Takes the next bytes of the stream; returns the replies to the requests they
  /// complete, in order.
  std::vector<std::vector<uint8_t>> feed(std::span<const uint8_t> bytes);
  /// The same, the replies appended to `replies` back to back.
  void feed(std::span<const uint8_t> bytes, std::vector<uint8_t>& replies);
  void feed(std::span<const uint8_t> bytes, ReplyBytes& replies);

  /// Bytes received of a request that is not whole yet.
  std::size_t pendingBytes() const { return partial_.size(); }

 private:
  /// Answers the whole requests among partial_ ++ bytes into `out`, one reply after
  /// another; `ends` gets the end offset of each reply when given.
  template <class Bytes>
  void answer(std::span<const uint8_t> bytes, Bytes& out, std::vector<std::size_t>* ends);

  std::unique_ptr<Workspace> workspace_;  // the node's work memory, as on the board
  std::vector<uint8_t> partial_;          // the unfinished request's bytes
};

}  // namespace model
