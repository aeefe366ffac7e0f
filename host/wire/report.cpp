#include "report.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace report {

const char* verdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::verified:
      return "verified";
    case Verdict::freshNodeMatch:
      return "fresh-node-match";
    case Verdict::unchecked:
      break;
  }
  return "unchecked";
}

const char* const jsonHelp =
    "JSON (send --json, decode --json): an array, one object per reply, with\n"
    "  signal, samples, padded, request_bytes, ratio (send only), reply_bytes, values,\n"
    "  runs [{value, length}], levels {d1, d2, d3, d4, a4: {first, zeros, coefficients}},\n"
    "  verification {verdict, note}: verdict \"verified\" (the model's reply, the only right\n"
    "  one), \"fresh-node-match\" (--compare on a short request) or \"unchecked\",\n"
    "  timings {held_s, sending_s, waiting_s, receiving_s} (send), null (decode).";

namespace {

using Two = double __attribute__((vector_size(16)));
using Counts = std::int64_t __attribute__((vector_size(16)));

// Zeros (either sign) among count values, two lanes twice over at a time: a compare gives
// -1 where it holds.
int zerosIn(const double* values, std::size_t count) {
  Counts low{};
  Counts high{};
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    Two a;
    Two b;
    std::memcpy(&a, values + i, sizeof a);
    std::memcpy(&b, values + i + 2, sizeof b);
    low -= a == 0.0;
    high -= b == 0.0;
  }
  const Counts both = low + high;
  std::int64_t total = both[0] + both[1];
  for (; i < count; ++i) total += values[i] == 0.0 ? 1 : 0;
  return static_cast<int>(total);
}

}  // namespace

std::vector<int> zerosPerLevel(const wire::Reply& reply) {
  std::vector<int> zeros;
  zeros.reserve(wire::levels.size());
  for (const wire::Level& level : wire::levels) {
    // A short reply fails loudly rather than be read past its end.
    const std::size_t end =
        static_cast<std::size_t>(level.first) + static_cast<std::size_t>(level.count);
    if (reply.coefficients.size() < end) {
      throw std::out_of_range(
          fmt::format("a decoded reply of {} coefficients has no level {} ({}..{})",
                      reply.coefficients.size(), level.name, level.first, end - 1));
    }
    zeros.push_back(
        zerosIn(reply.coefficients.data() + level.first, static_cast<std::size_t>(level.count)));
  }
  return zeros;
}

std::string summary(const Exchange& exchange) {
  const wire::Reply& reply = exchange.reply;
  std::string out;
  if (!exchange.signal.empty()) out += exchange.signal + "\n";
  out += fmt::format("  reply: {} runs ({} value records), {} bytes\n", reply.runs.size(),
                     reply.values, reply.bytes);
  std::vector<int> zeros = zerosPerLevel(reply);
  out += "  zero coefficients:";
  for (std::size_t i = 0; i < wire::levels.size(); ++i) {
    out += fmt::format("{} {} {}/{}", i ? "," : "", wire::levels[i].title, zeros[i],
                       wire::levels[i].count);
  }
  out += "\n";
  if (exchange.requestBytes) {
    std::string padded =
        exchange.padded ? fmt::format(" (+{} zeros to fill the block)", exchange.padded) : "";
    out +=
        fmt::format("  request: {} samples{}, {} bytes; request/reply {:.2f}\n",
                    exchange.samples.value_or(0), padded, *exchange.requestBytes,
                    static_cast<double>(*exchange.requestBytes) / static_cast<double>(reply.bytes));
  }
  if (!exchange.verdictNote.empty()) out += "  check: " + exchange.verdictNote + "\n";
  return out;
}

nlohmann::json toJson(const Exchange& exchange) {
  const wire::Reply& reply = exchange.reply;
  nlohmann::json j;
  if (!exchange.signal.empty()) j["signal"] = exchange.signal;
  if (exchange.samples) j["samples"] = *exchange.samples;
  if (exchange.requestBytes) j["request_bytes"] = *exchange.requestBytes;
  j["reply_bytes"] = reply.bytes;
  if (exchange.requestBytes)
    j["ratio"] = static_cast<double>(*exchange.requestBytes) / static_cast<double>(reply.bytes);
  j["values"] = reply.values;
  nlohmann::json runs = nlohmann::json::array();
  for (const wire::Run& run : reply.runs)
    runs.push_back({{"value", run.value}, {"length", run.length}});
  j["runs"] = runs;
  std::vector<int> zeros = zerosPerLevel(reply);
  nlohmann::json levels = nlohmann::json::object();
  for (std::size_t i = 0; i < wire::levels.size(); ++i) {
    const wire::Level& level = wire::levels[i];
    auto first = reply.coefficients.begin() + level.first;
    levels[level.name] = {{"first", level.first},
                          {"zeros", zeros[i]},
                          {"coefficients", std::vector<double>(first, first + level.count)}};
  }
  j["levels"] = levels;
  if (exchange.requestBytes) j["padded"] = exchange.padded;
  j["verification"] = {{"verdict", verdictName(exchange.verdict)}, {"note", exchange.verdictNote}};
  if (exchange.timings) {
    const Timings& t = *exchange.timings;
    j["timings"] = {{"held_s", t.held},
                    {"sending_s", t.sending},
                    {"waiting_s", t.waiting},
                    {"receiving_s", t.receiving}};
  } else {
    j["timings"] = nullptr;
  }
  return j;
}

bool writeCsv(const std::string& path, const std::vector<Exchange>& exchanges, std::string& error) {
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(path.c_str(), "w"), &std::fclose);
  if (!out) {
    error = fmt::format("{}: cannot write: {}", path, std::strerror(errno));
    return false;
  }
  const bool several = exchanges.size() > 1;
  fmt::print(out.get(), "{}index,level,value\n", several ? "reply," : "");
  for (std::size_t r = 0; r < exchanges.size(); ++r) {
    const auto& coefficients = exchanges[r].reply.coefficients;
    for (int i = 0; i < wire::coefficientCount; ++i) {
      std::string prefix = several ? fmt::format("{},", r + 1) : "";
      fmt::print(out.get(), "{}{},{},{}\n", prefix, i, wire::levelOf(i).name,
                 coefficients[static_cast<std::size_t>(i)]);
    }
  }
  if (std::fflush(out.get()) != 0) {
    error = fmt::format("{}: cannot write: {}", path, std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace report
