// The rebuilt record on disk: WFDB and EDF+ files a viewer can open beside the input.
#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <filesystem>

#include "evaluate.h"
#include "rebuilt_stream.h"

namespace evaluate {

std::string rebuiltName(const evaluation::Record& record) {
  std::string name = std::filesystem::path(record.name).stem().string();
  if (!record.channel.empty()) name += "_" + record.channel;
  name += "_rebuilt";
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
  }
  return name;
}

namespace {

std::string writeBoth(const std::string& dir, const std::string& name, const std::string& units,
                      double rateHz, const std::vector<double>& rebuilt,
                      const std::vector<double>& filtered) {
  const std::vector<record_file::WriteSignal> signals{{"rebuilt", units, rateHz, &rebuilt},
                                                      {"filtered", units, rateHz, &filtered}};
  std::error_code failed;
  std::filesystem::create_directories(dir, failed);
  if (failed) return fmt::format("{}: cannot make the directory: {}", dir, failed.message());
  std::string error = record_file::writeWfdb(dir, name, signals);
  if (error.empty()) error = record_file::writeEdf(dir, name, signals);
  return error;
}

}  // namespace

std::string writeRebuilt(const std::string& dir, const evaluation::Record& record) {
  if (record.rebuilt.empty()) return "no rebuilt signal kept to write";
  std::vector<double> rebuilt = record.rebuilt;
  for (const auto& r : record.unrecovered) {
    for (int i = r.first; i < r.first + r.count; ++i)
      rebuilt[static_cast<std::size_t>(i)] = std::nan("");
  }
  return writeBoth(dir, rebuiltName(record), record.units, record.frequencyHz, rebuilt,
                   record.filtered);
}

RebuiltStream::RebuiltStream(std::string dir, std::string name, std::string units, double rateHz)
    : dir_(std::move(dir)), name_(std::move(name)), units_(std::move(units)), rateHz_(rateHz) {}

void RebuiltStream::append(std::span<const double> rebuilt, std::span<const double> filtered) {
  rebuilt_.insert(rebuilt_.end(), rebuilt.begin(), rebuilt.end());
  filtered_.insert(filtered_.end(), filtered.begin(), filtered.end());
}

std::string RebuiltStream::finish() {
  return writeBoth(dir_, name_, units_, rateHz_, rebuilt_, filtered_);
}

}  // namespace evaluate
