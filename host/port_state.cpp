#include "port_state.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace port_state {

std::filesystem::path directory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return std::filesystem::path(runtime) / "sigcomp";
  return std::filesystem::temp_directory_path() / ("sigcomp-" + std::to_string(::getuid()));
}

std::filesystem::path fileFor(const std::string& port) {
  std::string name = port;
  for (char& c : name) {
    if (c == '/' || c == ':') c = '_';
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
  return State{WallClock::time_point(std::chrono::milliseconds(j["at_unix_ms"].get<long long>())),
               j["in_step"].get<bool>()};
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
                        {"at_unix_ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                                           state.at.time_since_epoch())
                                           .count()},
                        {"in_step", state.inStep}};
    out << j.dump() << "\n";
  }
  std::filesystem::rename(temporary, path, error);  // readers never see half a file
}

}  // namespace port_state
