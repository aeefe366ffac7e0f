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

struct Exchange {
  std::string signal;                  ///< where the samples came from ("" for a captured reply)
  std::optional<std::size_t> samples;  ///< samples sent, when known
  std::optional<std::size_t> requestBytes;  ///< request size, when known
  wire::Reply reply;
};

/// Zero coefficients in each level, in wire::levels order.
std::vector<int> zerosPerLevel(const wire::Reply& reply);

/// A few lines: runs, zero coefficients per level, bytes each way and their ratio.
std::string summary(const Exchange& exchange);

nlohmann::json toJson(const Exchange& exchange);

/// index,level,value per coefficient; with several exchanges a leading reply column (from 1).
bool writeCsv(const std::string& path, const std::vector<Exchange>& exchanges, std::string& error);

}  // namespace report
