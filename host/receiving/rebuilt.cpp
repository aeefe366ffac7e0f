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

std::string madeDirectory(const std::string& dir) {
  std::error_code failed;
  std::filesystem::create_directories(dir, failed);
  return failed ? fmt::format("{}: cannot make the directory: {}", dir, failed.message()) : "";
}

std::string writeBoth(const std::string& dir, const std::string& name, const std::string& units,
                      double rateHz, const std::vector<double>& rebuilt,
                      const std::vector<double>& filtered) {
  const std::vector<record_file::WriteSignal> signals{{"rebuilt", units, rateHz, &rebuilt},
                                                      {"filtered", units, rateHz, &filtered}};
  if (std::string failed = madeDirectory(dir); !failed.empty()) return failed;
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

RebuiltStream::RebuiltStream(const std::string& dir, const std::string& name,
                             const std::string& units, double rateHz)
    : error_(madeDirectory(dir)),
      writer_(dir, name,
              {{"rebuilt", units, rateHz, nullptr}, {"filtered", units, rateHz, nullptr}}) {}

void RebuiltStream::append(std::span<const double> rebuilt, std::span<const double> filtered) {
  writer_.append({rebuilt, filtered});
}

std::string RebuiltStream::finish() {
  return error_.empty() ? writer_.finish() : error_;
}

}  // namespace evaluate
