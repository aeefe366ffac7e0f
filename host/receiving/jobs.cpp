// The jobs of a run: records named directly, directories' RECORDS files or .hea files,
// and each record's channels when every channel is asked for.
#include <fmt/format.h>

#include <filesystem>
#include <set>

#include "evaluate.h"

namespace evaluate {

namespace {

bool isDirectory(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::is_directory(path, ignored);
}

// A directory's records: its RECORDS file (one name a line, as PhysioNet's databases
// list them), else its .hea files by name.
std::vector<std::string> recordsIn(const std::string& dir, std::string& error) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  const fs::path list = fs::path(dir) / "RECORDS";
  if (std::FILE* f = std::fopen(list.c_str(), "r")) {
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
      std::string name(line);
      while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())))
        name.pop_back();
      while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front())))
        name.erase(name.begin());
      if (!name.empty() && name[0] != '#') out.push_back((fs::path(dir) / name).string());
    }
    std::fclose(f);
    if (out.empty()) error = fmt::format("{}: lists no record", list.string());
    return out;
  }
  std::error_code failed;
  for (const auto& entry : fs::directory_iterator(dir, failed)) {
    if (entry.path().extension() == ".hea") out.push_back(entry.path().string());
  }
  std::sort(out.begin(), out.end());
  if (failed)
    error = fmt::format("{}: cannot list: {}", dir, failed.message());
  else if (out.empty())
    error = fmt::format("{}: no RECORDS file and no .hea file", dir);
  return out;
}

// The channels a record has, numbered from 1 as --channel takes them.
std::vector<std::string> channelsOf(const std::string& path, const record_file::Options& options,
                                    std::string& error) {
  const record_file::Channels found = record_file::channels(path, options);
  if (!found.ok) {
    error = found.error;
    return {};
  }
  std::vector<std::string> out;
  for (std::size_t k = 1; k <= found.signals.size(); ++k) out.push_back(std::to_string(k));
  return out;
}

}  // namespace

std::vector<Job> jobs(const Options& options, std::string& error) {
  std::vector<Job> out;
  for (const std::string& given : options.paths) {
    std::vector<std::string> records{given};
    if (isDirectory(given)) {
      records = recordsIn(given, error);
      if (!error.empty()) return {};
    }
    for (const std::string& path : records) {
      if (!options.allChannels) {
        out.push_back({path, options.read.channel});
        continue;
      }
      for (const std::string& channel : channelsOf(path, options.read, error))
        out.push_back({path, channel});
      if (!error.empty()) return {};
    }
  }
  return out;
}

}  // namespace evaluate
