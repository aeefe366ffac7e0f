// Prints the time an EDF+D file takes to read a window at a time, as evaluate reads a long
// record: once just written (its data records' onsets read again for every window, since
// a file changed in the last seconds is not trusted to keep them) and once settled (the
// onsets read with the first window and kept). Figures only; fails loudly on a bad read.
//
// Usage: edf_windows_speed [HOURS] [DIR]   (default 24 h of 1 s data records at 360 Hz,
// a one-second gap every 100 s; the file is written in DIR, default the temporary one)
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "record_file.h"

namespace {

constexpr std::size_t rate = 360;
constexpr std::size_t noteSamples = 16;  // 32 bytes: "+SECONDS" and its terminators
constexpr std::size_t window = std::size_t{256} * 1024;

std::string field(const std::string& text, std::size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}

void writeEdfPlusD(const std::string& path, std::size_t records) {
  std::ofstream out(path, std::ios::binary);
  out << field("0", 8) << field("X X X X", 80) << field("Startdate X X X X", 80) << "01.01.01"
      << "00.00.00" << field("768", 8) << field("EDF+D", 44) << field(std::to_string(records), 8)
      << field("1", 8) << field("2", 4);
  const char* labels[] = {"ECG", "EDF Annotations"};
  for (const char* l : labels) out << field(l, 16);
  for (int s = 0; s < 2; ++s) out << field("", 80);
  out << field("mV", 8) << field("", 8);
  out << field("-5", 8) << field("-1", 8);
  out << field("5", 8) << field("1", 8);
  out << field("-32768", 8) << field("-32768", 8);
  out << field("32767", 8) << field("32767", 8);
  for (int s = 0; s < 2; ++s) out << field("", 80);
  out << field(std::to_string(rate), 8) << field(std::to_string(noteSamples), 8);
  for (int s = 0; s < 2; ++s) out << field("", 32);
  std::string samples(2 * rate, '\0');
  for (std::size_t i = 0; i < rate; ++i) {
    const auto v = static_cast<std::uint16_t>(
        static_cast<std::int16_t>(static_cast<int>((i * 97) % 4000) - 2000));
    samples[2 * i] = static_cast<char>(v & 0xff);
    samples[2 * i + 1] = static_cast<char>(v >> 8);
  }
  for (std::size_t r = 0; r < records; ++r) {
    std::string note = fmt::format("+{}\x14\x14", r + r / 100);
    note.resize(2 * noteSamples, '\0');
    out << samples << note;
  }
  if (!out) {
    std::fprintf(stderr, "edf_windows_speed: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

// Every window of the record in turn; the seconds it took and the samples read.
double readAll(const std::string& path, std::size_t length, std::size_t& read) {
  const auto start = std::chrono::steady_clock::now();
  read = 0;
  for (std::size_t from = 0; from < length; from += window) {
    record_file::Options options;
    options.from = from;
    options.to = std::min(length, from + window);
    const record_file::Result got = record_file::read(path, options);
    if (!got.ok) {
      std::fprintf(stderr, "edf_windows_speed: %s\n", got.error.c_str());
      std::exit(1);
    }
    read += got.record.samples.size();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const double hours = argc > 1 ? std::atof(argv[1]) : 24;
  const std::string dir = argc > 2 ? argv[2] : std::filesystem::temp_directory_path().string();
  if (!(hours > 0)) {
    std::fprintf(stderr, "usage: edf_windows_speed [HOURS] [DIR]\n");
    return 2;
  }
  const auto records = static_cast<std::size_t>(hours * 3600);
  const std::string path = fmt::format("{}/edf_windows_speed_{}.edf", dir, ::getpid());
  writeEdfPlusD(path, records);
  const record_file::Channels found = record_file::channels(path, {});
  if (!found.ok) {
    std::fprintf(stderr, "edf_windows_speed: %s\n", found.error.c_str());
    return 1;
  }
  const std::size_t length = found.signals.at(0).length;
  const std::size_t windows = (length + window - 1) / window;
  fmt::print("{} data records of 1 s, {} samples with gaps, {} windows of {} samples\n", records,
             length, windows, window);
  std::size_t read = 0;
  const double fresh = readAll(path, length, read);
  fmt::print("just written (onsets read every window): {:.3f} s, {:.2f} ms a window\n", fresh,
             1e3 * fresh / static_cast<double>(windows));
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  std::size_t again = 0;
  const double settled = readAll(path, length, again);
  fmt::print("settled (onsets kept from the first window): {:.3f} s, {:.2f} ms a window\n", settled,
             1e3 * settled / static_cast<double>(windows));
  std::filesystem::remove(path);
  if (read != length || again != length) {
    std::fprintf(stderr, "edf_windows_speed: read %zu and %zu samples of %zu\n", read, again,
                 length);
    return 1;
  }
  return 0;
}
