#include "port_state.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "link.h"
#include "wire.h"

namespace port_state {
namespace {

const char* phaseName(Phase phase) {
  switch (phase) {
    case Phase::replied:
      return "replied";
    case Phase::failed:
      return "failed";
    case Phase::inRequest:
      return "in_request";
  }
  return "failed";
}

}  // namespace

std::filesystem::path directory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return std::filesystem::path(runtime) / "sigcomp";
  return std::filesystem::temp_directory_path() / ("sigcomp-" + std::to_string(::getuid()));
}

std::string identity(const std::string& port) {
  if (const std::string address = serial::tcpAddress(port); !address.empty()) {
    const std::size_t colon = address.rfind(':');
    std::string host = address.substr(0, colon);
    std::string number = colon == std::string::npos ? "" : address.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (host == "localhost" || host == "::1") host = "127.0.0.1";
    if (!number.empty() && std::all_of(number.begin(), number.end(), ::isdigit))
      number = std::to_string(std::strtol(number.c_str(), nullptr, 10));
    return fmt::format("tcp:{}:{}", host, number);
  }
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(port, error);
  struct stat info {};
  if (error || ::stat(resolved.c_str(), &info) != 0) return port;
  if (S_ISCHR(info.st_mode))
    return fmt::format("{}@{}:{}", resolved.string(), major(info.st_rdev), minor(info.st_rdev));
  return resolved.string();
}

std::filesystem::path fileFor(const std::string& port) {
  std::string name = identity(port);
  for (char& c : name) {
    if (c == '/' || c == ':' || c == '@') c = '_';
  }
  return directory() / (name + ".json");
}

std::optional<State> load(const std::string& port) {
  std::ifstream in(fileFor(port));
  if (!in) return std::nullopt;
  nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  if (!j.is_object() || !j.contains("at_unix_ms") || !j["at_unix_ms"].is_number_integer() ||
      !j.contains("in_step") || !j["in_step"].is_boolean())
    return std::nullopt;
  State state;
  state.at = WallClock::time_point(std::chrono::milliseconds(j["at_unix_ms"].get<long long>()));
  state.phase = j["in_step"].get<bool>() ? Phase::replied : Phase::failed;
  if (j.contains("phase") && j["phase"] == phaseName(Phase::inRequest))
    state.phase = Phase::inRequest;
  state.answered = j.value("answered", false);
  if (j.contains("input") && j["input"].is_array() &&
      j["input"].size() == static_cast<std::size_t>(wire::maxSamples)) {
    for (const auto& value : j["input"]) {
      if (!value.is_number()) {
        state.input.clear();
        break;
      }
      state.input.push_back(value.get<float>());
    }
  }
  return state;
}

void save(const std::string& port, const State& state) {
  std::error_code error;
  std::filesystem::create_directories(directory(), error);
  std::filesystem::permissions(directory(), std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, error);
  const auto path = fileFor(port);
  const auto temporary = path.string() + "." + std::to_string(::getpid()) + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    if (!out) return;
    nlohmann::json j = {{"port", port},
                        {"device", identity(port)},
                        {"at_unix_ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                                           state.at.time_since_epoch())
                                           .count()},
                        {"in_step", state.phase == Phase::replied},
                        {"phase", phaseName(state.phase)},
                        {"answered", state.answered}};
    // Each float as the double it is, so that it reads back the same.
    if (!state.input.empty())
      j["input"] = std::vector<double>(state.input.begin(), state.input.end());
    out << j.dump() << "\n";
  }
  std::filesystem::rename(temporary, path, error);  // readers never see half a file
}

}  // namespace port_state
