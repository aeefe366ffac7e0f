// What the tool prints about a decoded reply: a summary for people, JSON and CSV for programs.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "wire.h"

namespace report {

/// What the reply was checked against.
enum class Verdict {
  verified,        ///< equals the model's reply, the only right one for this request
  freshNodeMatch,  ///< equals a fresh node's reply; the node's earlier input could change it
  unchecked,       ///< nothing to check it against
};
const char* verdictName(Verdict verdict);

/// Seconds, for a reply that came over a link.
struct Timings {
  double held = 0;       ///< request bytes held back until the node reads
  double sending = 0;    ///< first to last request byte
  double waiting = 0;    ///< last request byte to first reply byte
  double receiving = 0;  ///< first to last reply byte
};

struct Exchange {
  std::string signal;                  ///< where the samples came from ("" for a captured reply)
  std::optional<std::size_t> samples;  ///< samples in the signal, when known
  std::optional<std::size_t> requestBytes;  ///< request size, when known
  wire::Reply reply;
  std::size_t padded = 0;  ///< zeros added to make a full block
  Verdict verdict = Verdict::unchecked;
  std::string verdictNote;  ///< why, for a person
  std::optional<Timings> timings;
};

/// The JSON that send and decode write: an array with one object per reply.
extern const char* const jsonHelp;

/// Zero coefficients in each level, in wire::levels order.
std::vector<int> zerosPerLevel(const wire::Reply& reply);

/// A few lines: runs, zero coefficients per level, bytes each way and their ratio.
std::string summary(const Exchange& exchange);

nlohmann::json toJson(const Exchange& exchange);

/// index,level,value per coefficient; with several exchanges a leading reply column (from 1).
bool writeCsv(const std::string& path, const std::vector<Exchange>& exchanges, std::string& error);

}  // namespace report
