// The rebuilt record on disk: WFDB and EDF+ files a viewer can open beside the input.
#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <filesystem>

#include "evaluate.h"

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

std::string writeRebuilt(const std::string& dir, const evaluation::Record& record) {
  if (record.rebuilt.empty()) return "no rebuilt signal kept to write";
  std::vector<double> rebuilt = record.rebuilt;
  for (const auto& r : record.unrecovered) {
    for (int i = r.first; i < r.first + r.count; ++i)
      rebuilt[static_cast<std::size_t>(i)] = std::nan("");
  }
  const std::vector<record_file::WriteSignal> signals{
      {"rebuilt", record.units, record.frequencyHz, &rebuilt},
      {"filtered", record.units, record.frequencyHz, &record.filtered}};
  std::error_code failed;
  std::filesystem::create_directories(dir, failed);
  if (failed) return fmt::format("{}: cannot make the directory: {}", dir, failed.message());
  const std::string name = rebuiltName(record);
  std::string error = record_file::writeWfdb(dir, name, signals);
  if (error.empty()) error = record_file::writeEdf(dir, name, signals);
  return error;
}

}  // namespace evaluate
