// The jobs of a run: records named directly, directories' RECORDS files or .hea files,
// and each record's channels when every channel is asked for.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "evaluate.h"

namespace evaluate {

namespace {

bool isDirectory(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::is_directory(path, ignored);
}

// RECORDS files may name subdirectories with RECORDS files of their own (PhysioNet's
// larger databases nest three deep); deeper than this is taken for a mistake.
constexpr int maxListDepth = 8;

// Where a RECORDS line points, as components under the database's directory, or an error:
// the lines are outside input, so nothing may reach out of that directory.
std::optional<std::filesystem::path> underDatabase(const std::filesystem::path& prefix,
                                                   const std::string& line,
                                                   const std::string& where,
                                                   const std::string& database,
                                                   std::string& error) {
  const std::filesystem::path given(line);
  if (given.has_root_path()) {
    error = fmt::format("{}: \"{}\" is an absolute path; records are listed relative to {}", where,
                        line, database);
    return std::nullopt;
  }
  std::vector<std::filesystem::path> parts(prefix.begin(), prefix.end());
  for (const std::filesystem::path& part : given) {
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      parts.push_back(part);
    } else if (parts.empty()) {
      error = fmt::format("{}: \"{}\" leaves the database's directory {}", where, line, database);
      return std::nullopt;
    } else {
      parts.pop_back();
    }
  }
  std::filesystem::path out;
  for (const std::filesystem::path& part : parts) out /= part;
  return out;
}

// A directory as one name whatever the path to it (links resolved), so a cycle shows.
std::string sameDirectory(const std::filesystem::path& dir) {
  std::error_code failed;
  std::filesystem::path resolved = std::filesystem::canonical(dir, failed);
  if (failed) resolved = std::filesystem::absolute(dir, failed).lexically_normal();
  return resolved.string();
}

struct Listing {
  std::string database;           // the directory named on the command line
  std::vector<std::string> open;  // canonical directories being listed, to catch a cycle
  std::vector<std::string> records;
  std::string error;
};

void listDirectory(const std::filesystem::path& prefix, int depth, Listing& listing);

// A RECORDS file's lines: records, or directories listed in turn.
void listRecordsFile(const std::filesystem::path& prefix, std::FILE* f, const std::string& file,
                     int depth, Listing& listing) {
  namespace fs = std::filesystem;
  const std::size_t before = listing.records.size();
  char line[4096];
  for (int number = 1; listing.error.empty() && std::fgets(line, sizeof line, f); ++number) {
    std::string name(line);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front())))
      name.erase(name.begin());
    if (name.empty() || name[0] == '#') continue;
    const std::string where = fmt::format("{} line {}", file, number);
    const std::optional<fs::path> at =
        underDatabase(prefix, name, where, listing.database, listing.error);
    if (!at) return;
    const fs::path path = fs::path(listing.database) / *at;
    // A record named like a directory beside it (100.hea and 100/) stays the record.
    std::error_code ignored;
    if (!isDirectory(path.string()) || fs::is_regular_file(path.string() + ".hea", ignored)) {
      listing.records.push_back(path.string());
      continue;
    }
    if (depth + 1 > maxListDepth) {
      listing.error =
          fmt::format("{}: \"{}\" nests directories more than {} deep", where, name, maxListDepth);
      return;
    }
    if (std::find(listing.open.begin(), listing.open.end(), sameDirectory(path)) !=
        listing.open.end()) {
      listing.error =
          fmt::format("{}: \"{}\" is a directory already being listed (a cycle)", where, name);
      return;
    }
    listDirectory(*at, depth + 1, listing);
    if (!listing.error.empty()) listing.error = where + ": " + listing.error;
  }
  if (listing.error.empty() && listing.records.size() == before)
    listing.error = fmt::format("{}: lists no record", file);
}

// A directory's records: its RECORDS file (one record or directory a line, as PhysioNet's
// databases list them), else its .hea files by name.
void listDirectory(const std::filesystem::path& prefix, int depth, Listing& listing) {
  namespace fs = std::filesystem;
  const fs::path dir =
      prefix.empty() ? fs::path(listing.database) : fs::path(listing.database) / prefix;
  const fs::path list = dir / "RECORDS";
  listing.open.push_back(sameDirectory(dir));
  if (std::FILE* f = std::fopen(list.c_str(), "r")) {
    listRecordsFile(prefix, f, list.string(), depth, listing);
    std::fclose(f);
    listing.open.pop_back();
    return;
  }
  listing.open.pop_back();
  std::vector<std::string> found;
  std::error_code failed;
  for (const auto& entry : fs::directory_iterator(dir, failed)) {
    if (entry.path().extension() == ".hea") found.push_back(entry.path().string());
  }
  std::sort(found.begin(), found.end());
  if (failed)
    listing.error = fmt::format("{}: cannot list: {}", dir.string(), failed.message());
  else if (found.empty())
    listing.error = fmt::format("{}: no RECORDS file and no .hea file", dir.string());
  listing.records.insert(listing.records.end(), found.begin(), found.end());
}

std::vector<std::string> recordsIn(const std::string& dir, std::string& error) {
  Listing listing;
  listing.database = dir;
  listDirectory({}, 0, listing);
  error = listing.error;
  return error.empty() ? listing.records : std::vector<std::string>{};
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
