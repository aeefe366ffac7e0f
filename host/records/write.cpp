#include <edflib.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "common.h"
#include "record_file.h"

namespace record_file {

namespace {

namespace fs = std::filesystem;

// WFDB's format 16 keeps -32768 for "no sample"; values use the rest of the range.
constexpr long long wfdbMissing = -32768;
constexpr double wfdbMost = 32767;

// A record name other tools take as one word and a file name.
bool validName(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
  });
}

// Header text is one word (units) or the rest of a line (a description).
std::string oneWord(std::string s, const char* empty) {
  for (char& c : s)
    if (std::isspace(static_cast<unsigned char>(c)) || c == '/' || c == '(' || c == ')') c = '_';
  return s.empty() ? empty : s;
}

std::string oneLine(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

// Signals of one rate and length, finite or NaN: what both writers can store.
std::string checkSignals(const std::vector<WriteSignal>& signals, const std::string& name) {
  if (!validName(name))
    return fmt::format("the record name \"{}\" is not letters, digits, '_' and '-'", name);
  if (signals.empty()) return "no signals to write";
  for (std::size_t i = 0; i < signals.size(); ++i) {
    const WriteSignal& s = signals[i];
    if (!s.samples || s.samples->empty()) return fmt::format("signal {} has no samples", i + 1);
    if (!(s.frequencyHz > 0) || !std::isfinite(s.frequencyHz))
      return fmt::format("signal {} has no sampling rate", i + 1);
    if (s.frequencyHz != signals[0].frequencyHz || s.samples->size() != signals[0].samples->size())
      return fmt::format("signal {} differs from signal 1 in rate or length", i + 1);
    for (std::size_t k = 0; k < s.samples->size(); ++k)
      if (std::isinf((*s.samples)[k]))
        return fmt::format("sample {} of signal {} is infinite", k, i + 1);
  }
  return "";
}

double largestMagnitude(const std::vector<double>& v) {
  double most = 0;
  for (double x : v)
    if (std::isfinite(x)) most = std::max(most, std::fabs(x));
  return most;
}

}  // namespace

std::string writeWfdb(const std::string& dir, const std::string& name,
                      const std::vector<WriteSignal>& signals) {
  if (std::string why = checkSignals(signals, name); !why.empty())
    return fmt::format("{}/{}.hea: {}", dir, name, why);
  const std::size_t length = signals[0].samples->size();
  std::string header =
      fmt::format("{} {} {:.17g} {}\n", name, signals.size(), signals[0].frequencyHz, length);
  std::vector<double> gains;
  for (const WriteSignal& s : signals) {
    // The largest gain that keeps the signal in range, to six digits, so the header holds
    // it exactly.
    double most = largestMagnitude(*s.samples);
    double gain = most > 0 ? wfdbMost / most : 200.0;
    double step = std::pow(10.0, std::floor(std::log10(gain)) - 5);
    gains.push_back(std::max(std::floor(gain / step) * step, step));
  }
  std::string data;
  data.reserve(length * signals.size() * 2);
  std::vector<long long> sums(signals.size(), 0);
  std::vector<long long> first(signals.size(), 0);
  for (std::size_t k = 0; k < length; ++k) {
    for (std::size_t i = 0; i < signals.size(); ++i) {
      double x = (*signals[i].samples)[k];
      long long adc =
          std::isnan(x) ? wfdbMissing : std::clamp(std::llround(x * gains[i]), -32767LL, 32767LL);
      if (k == 0) first[i] = adc;
      sums[i] += adc;
      auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(adc));
      data += static_cast<char>(u & 0xffU);
      data += static_cast<char>(u >> 8);
    }
  }
  for (std::size_t i = 0; i < signals.size(); ++i)
    header += fmt::format("{}.dat 16 {:.6g}(0)/{} 16 0 {} {} 0 {}\n", name, gains[i],
                          oneWord(signals[i].units, "mV"), first[i],
                          static_cast<std::int16_t>(static_cast<std::uint16_t>(sums[i] & 0xffff)),
                          oneLine(signals[i].name));
  fs::path base = fs::path(dir) / name;
  std::ofstream dat(base.string() + ".dat", std::ios::binary);
  dat.write(data.data(), static_cast<std::streamsize>(data.size()));
  std::ofstream hea(base.string() + ".hea", std::ios::binary);
  hea << header;
  if (!dat.flush() || !hea.flush()) return fmt::format("{}.hea: cannot write it", base.string());
  return "";
}

std::string writeEdf(const std::string& dir, const std::string& name,
                     const std::vector<WriteSignal>& signals) {
  std::string path = (fs::path(dir) / (name + ".edf")).string();
  if (std::string why = checkSignals(signals, name); !why.empty())
    return fmt::format("{}: {}", path, why);
  // A data record must hold whole samples: 1 s, or 10 s for a rate of tenths.
  double rate = signals[0].frequencyHz;
  int seconds = rate == std::floor(rate) ? 1 : rate * 10 == std::floor(rate * 10) ? 10 : 0;
  if (seconds == 0 || rate * seconds > 1e6)
    return fmt::format("{}: a rate of {} Hz is not whole samples in 1 or 10 s", path, rate);
  auto perRecord = static_cast<std::size_t>(rate * seconds);
  const std::size_t length = signals[0].samples->size();
  int handle = edfopen_file_writeonly(path.c_str(), EDFLIB_FILETYPE_EDFPLUS,
                                      static_cast<int>(signals.size()));
  if (handle < 0) return fmt::format("{}: cannot write it (EDF writer error {})", path, handle);
  std::vector<double> lows, highs;
  bool ok = edf_set_datarecord_duration(handle, seconds * 100000) == 0;
  for (std::size_t i = 0; i < signals.size() && ok; ++i) {
    const std::vector<double>& v = *signals[i].samples;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (double x : v)
      if (!std::isnan(x)) lo = std::min(lo, x), hi = std::max(hi, x);
    if (!(lo < hi)) lo = (std::isfinite(lo) ? lo : 0) - 1, hi = lo + 2;
    lows.push_back(lo);
    highs.push_back(hi);
    int s = static_cast<int>(i);
    ok = edf_set_samplefrequency(handle, s, static_cast<int>(perRecord)) == 0 &&
         edf_set_physical_maximum(handle, s, hi) == 0 &&
         edf_set_physical_minimum(handle, s, lo) == 0 &&
         edf_set_digital_maximum(handle, s, 32767) == 0 &&
         edf_set_digital_minimum(handle, s, -32768) == 0 &&
         edf_set_label(handle, s, signals[i].name.c_str()) == 0 &&
         edf_set_physical_dimension(handle, s, signals[i].units.c_str()) == 0;
  }
  // Missing samples, and the padding of the last data record, are runs of the physical
  // minimum with an annotation saying so, EDF+'s way to mark them.
  std::vector<double> buffer(perRecord);
  std::size_t records = (length + perRecord - 1) / perRecord;
  for (std::size_t r = 0; r < records && ok; ++r) {
    for (std::size_t i = 0; i < signals.size() && ok; ++i) {
      for (std::size_t k = 0; k < perRecord; ++k) {
        std::size_t at = r * perRecord + k;
        double x = at < length ? (*signals[i].samples)[at] : std::nan("");
        buffer[k] = std::isnan(x) ? lows[i] : x;
      }
      ok = edfwrite_physical_samples(handle, buffer.data()) == 0;
    }
  }
  // One annotation a run of samples missing in any signal.
  const std::size_t padded = records * perRecord;
  auto missingAt = [&](std::size_t k) {
    if (k >= length) return true;
    return std::any_of(signals.begin(), signals.end(),
                       [&](const WriteSignal& s) { return std::isnan((*s.samples)[k]); });
  };
  for (std::size_t k = 0; k < padded && ok;) {
    if (!missingAt(k)) {
      ++k;
      continue;
    }
    std::size_t end = k;
    while (end < padded && missingAt(end)) ++end;
    auto tenthsOfMs = [&](std::size_t n) {
      return static_cast<long long>(std::llround(static_cast<double>(n) / rate * 10000.0));
    };
    ok = edfwrite_annotation_utf8(handle, tenthsOfMs(k), tenthsOfMs(end - k), "samples missing") ==
         0;
    k = end;
  }
  if (edfclose_file(handle) != 0) ok = false;
  return ok ? "" : fmt::format("{}: the EDF writer refused the signals", path);
}

}  // namespace record_file
