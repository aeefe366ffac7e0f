#include "common.h"

#include <biosig.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>

namespace record_file::detail {

namespace fs = std::filesystem;

namespace {

// Through biosig, which reads both and keeps the annotation signal of EDF+ out of the
// channels. Its calibration gives the physical values.

struct BiosigClose {
  void operator()(HDRTYPE* hdr) const {
    sclose(hdr);
    destructHDR(hdr);
  }
};

std::string biosigError(HDRTYPE* hdr) {
  char* message = biosig_get_errormsg(hdr);
  std::string text = message ? std::string(trim(message)) : "unknown error";
  std::free(message);
  return text;
}

// Rows biosig spreads a slower channel over (it repeats each sample to the fastest
// channel's rate); each run must be one value repeated, or the samples are not ours.
bool sameValues(const double* first, std::size_t count) {
  for (std::size_t i = 1; i < count; ++i) {
    bool bothNan = std::isnan(first[i]) && std::isnan(first[0]);
    if (!bothNan && first[i] != first[0]) return false;
  }
  return true;
}

// The header's fields as the EDF layout places them, checked before the library sees
// them: it trusts them, and reads out of bounds on a header whose sizes disagree.
struct EdfLayout {
  bool plus = false;
  bool discontinuous = false;
  std::vector<std::string> units;  // as the header writes them, one a signal
};

// "02-AUG-1951": digits, letters, digits.
bool isEdfPlusDate(std::string_view date) {
  auto run = [&](std::size_t& pos, int (*is)(int)) {
    std::size_t start = pos;
    while (pos < date.size() && is(static_cast<unsigned char>(date[pos]))) ++pos;
    return pos > start;
  };
  std::size_t pos = 0;
  return run(pos, isdigit) && pos < date.size() && date[pos++] == '-' && run(pos, isalpha) &&
         pos < date.size() && date[pos++] == '-' && run(pos, isdigit) && pos == date.size();
}

bool checkEdfLayout(const std::string& path, EdfLayout& layout, std::string& error) {
  constexpr std::size_t fixedBytes = 256;
  constexpr std::size_t signalBytes = 256;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = fmt::format("{}: cannot open: {}", path, std::strerror(errno));
    return false;
  }
  std::error_code ec;
  std::uintmax_t size = fs::file_size(path, ec);
  std::string fixed(fixedBytes, '\0');
  if (ec || size < fixedBytes || !in.read(fixed.data(), fixedBytes)) {
    error = fmt::format("{}: too short for an EDF header ({} bytes, {} at least)", path,
                        ec ? 0 : size, fixedBytes);
    return false;
  }
  auto at = [](const std::string& h, std::size_t offset, std::size_t width) {
    return trim(std::string_view(h).substr(offset, width));
  };
  auto bad = [&](std::string_view what, std::string_view value) {
    error = fmt::format("{}: not an EDF record: {} \"{}\"", path, what, value);
    return false;
  };
  // The header is text; a control character in it (a zero byte, a tab) splits the
  // library's reading of its fields into fewer than it counts on.
  auto controlAt = [](const std::string& h) {
    return std::find_if(h.begin(), h.end(), [](char c) {
      return static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) == 127;
    });
  };
  if (auto c = controlAt(fixed); c != fixed.end()) {
    error = fmt::format("{}: not an EDF record: header byte {} is a control character", path,
                        c - fixed.begin());
    return false;
  }
  if (at(fixed, 0, 8) != "0") return bad("the version field is", at(fixed, 0, 8));
  // An EDF+ recording field gives its start date after "Startdate"; the library reads the
  // date's three parts without looking and crashes on a field without them.
  std::string_view recording = at(fixed, 88, 80);
  if (recording.substr(0, 9) == "Startdate") {
    std::string_view rest;
    std::vector<std::string_view> subfields = words(recording.substr(9), 1, rest);
    std::string_view date = subfields.empty() ? std::string_view{} : subfields[0];
    if (date != "X" && !isEdfPlusDate(date))
      return bad("the recording's start date is not X nor of the form dd-MMM-yyyy:", date);
  }
  std::string_view reserved = at(fixed, 192, 44);
  layout.plus = reserved.substr(0, 4) == "EDF+";
  layout.discontinuous = reserved.substr(0, 5) == "EDF+D";
  // EDF+ gives the patient as code, sex, birth date and name; the library reads them in
  // turn and crashes on a field of two.
  if (layout.plus) {
    std::string_view rest;
    std::size_t subfields = words(at(fixed, 8, 80), 4, rest).size();
    if (subfields < 4)
      return bad(fmt::format("EDF+ gives the patient as 4 subfields (code sex birthdate name), "
                             "this header {}:",
                             subfields),
                 at(fixed, 8, 80));
  }
  long long signals = 0;
  long long headerBytes = 0;
  long long records = 0;
  double duration = 0;
  if (!parseInteger(at(fixed, 252, 4), signals) || signals < 1)
    return bad("the number of signals is", at(fixed, 252, 4));
  if (!parseInteger(at(fixed, 184, 8), headerBytes) ||
      headerBytes != static_cast<long long>(fixedBytes + signalBytes * signals))
    return bad(fmt::format("for {} signals, the header's size is", signals), at(fixed, 184, 8));
  if (!parseInteger(at(fixed, 236, 8), records) || records < 0)
    return bad("the number of data records is", at(fixed, 236, 8));
  if (!parseDouble(at(fixed, 244, 8), duration) || !(duration >= 0))
    return bad("a data record's duration is", at(fixed, 244, 8));
  if (size < static_cast<std::uintmax_t>(headerBytes)) {
    error = fmt::format("{}: {} bytes, fewer than its header's {}", path, size, headerBytes);
    return false;
  }
  auto count = static_cast<std::size_t>(signals);
  std::string table(signalBytes * count, '\0');
  in.read(table.data(), static_cast<std::streamsize>(table.size()));
  if (auto c = controlAt(table); c != table.end()) {
    error = fmt::format("{}: not an EDF record: header byte {} is a control character", path,
                        fixedBytes + static_cast<std::size_t>(c - table.begin()));
    return false;
  }
  // Each field is one column of the signal table: `width` bytes for every signal.
  auto field = [&](std::size_t before, std::size_t width, std::size_t signal) {
    return at(table, before * count + width * signal, width);
  };
  std::uintmax_t recordBytes = 0;
  std::vector<std::pair<std::uintmax_t, std::uintmax_t>> annotationEnds;  // offset, signal
  for (std::size_t i = 0; i < count; ++i) {
    double physMin = 0;
    double physMax = 0;
    long long digMin = 0;
    long long digMax = 0;
    long long perRecord = 0;
    std::string which = fmt::format("signal {}", i + 1);
    if (!parseDouble(field(104, 8, i), physMin) || !parseDouble(field(112, 8, i), physMax) ||
        physMin == physMax)
      return bad(which + "'s physical range is",
                 fmt::format("{} to {}", field(104, 8, i), field(112, 8, i)));
    if (!parseInteger(field(120, 8, i), digMin) || !parseInteger(field(128, 8, i), digMax) ||
        digMin < -32768 || digMax > 32767 || digMin >= digMax)
      return bad(which + "'s digital range is",
                 fmt::format("{} to {}", field(120, 8, i), field(128, 8, i)));
    if (!parseInteger(field(216, 8, i), perRecord) || perRecord < 0 || perRecord > 1 << 24)
      return bad(which + "'s samples a data record are", field(216, 8, i));
    recordBytes += 2 * static_cast<std::uintmax_t>(perRecord);
    layout.units.emplace_back(field(96, 8, i));
    if (field(0, 16, i) == "EDF Annotations" && perRecord > 0)
      annotationEnds.emplace_back(recordBytes - 1, i + 1);
  }
  std::uintmax_t whole = recordBytes ? (size - headerBytes) / recordBytes : 0;
  if (whole < static_cast<std::uintmax_t>(records)) {
    error = fmt::format("{}: holds {} data records, its header gives {}: the file is cut short",
                        path, whole, records);
    return false;
  }
  // The library reads the notes of an annotation signal as text ended by a zero byte; each
  // data record's notes must end in one (unused bytes are zero), or it reads past them.
  for (long long r = 0; r < records; ++r) {
    for (const auto& [end, signal] : annotationEnds) {
      char last = 1;
      in.seekg(static_cast<std::streamoff>(static_cast<std::uintmax_t>(headerBytes) +
                                           static_cast<std::uintmax_t>(r) * recordBytes + end));
      if (!in.get(last) || last != 0) {
        error = fmt::format(
            "{}: not an EDF+ record: the annotations of signal {} in data record {} do not end "
            "in a zero byte",
            path, signal, r + 1);
        return false;
      }
    }
  }
  return true;
}

}  // namespace

Result readEdf(const std::string& path, const Options& options) {
  std::string why;
  EdfLayout layout;
  if (!checkEdfLayout(path, layout, why)) return failure(why);
  // Discontinuous records have gaps in time the samples would hide.
  if (layout.discontinuous)
    return failure(fmt::format(
        "{}: a discontinuous EDF+ record (EDF+D), which is not read: its gaps would be joined",
        path));
  bool plus = layout.plus;

  std::unique_ptr<HDRTYPE, BiosigClose> hdr(sopen(path.c_str(), "r", nullptr));
  if (!hdr) return failure(fmt::format("{}: the EDF reader cannot open it", path));
  if (biosig_check_error(hdr.get()))
    return failure(fmt::format("{}: not a readable EDF record: {}", path, biosigError(hdr.get())));
  if (biosig_get_filetype(hdr.get()) != EDF)
    return failure(fmt::format("{}: not an EDF record (the file is of another format)", path));

  // Channels the reader turned off from the start are EDF+ annotations, not signals.
  std::vector<std::size_t> signalIndex;
  std::vector<std::string> names;
  for (std::size_t k = 0; k < hdr->NS; ++k) {
    if (!hdr->CHANNEL[k].OnOff) continue;
    signalIndex.push_back(k);
    names.emplace_back(trim(hdr->CHANNEL[k].Label));
  }
  std::optional<std::size_t> picked = pickChannel(options.channel, names, path, why);
  if (!picked) return failure(why);
  std::size_t k = signalIndex[*picked];
  for (std::size_t i = 0; i < hdr->NS; ++i) hdr->CHANNEL[i].OnOff = i == k ? 1 : 0;
  // Physical values, every stored value as stored.
  biosig_reset_flag(hdr.get(), BIOSIG_FLAG_UCAL | BIOSIG_FLAG_OVERFLOWDETECTION);

  const CHANNEL_TYPE& channel = hdr->CHANNEL[k];
  Record record;
  record.format = plus ? "edf+" : "edf";
  record.channelName = names[*picked];
  if (hdr->NRec <= 0 || channel.SPR == 0)
    return failure(
        fmt::format("{}: no samples in channel {}", path, channelLabel(*picked, names[*picked])));
  if (hdr->SPR % channel.SPR != 0)
    return failure(fmt::format(
        "{}: channel \"{}\" has {} samples a data record, which does not divide the {} of the "
        "fastest channel the reader gives",
        path, record.channelName, channel.SPR, hdr->SPR));
  // All data records in one read: asked for records from a later start, this library
  // gives wrong values (and crashes when that is its first read).
  auto recordsWanted = static_cast<std::size_t>(hdr->NRec);
  std::size_t recordsRead = sread(nullptr, 0, recordsWanted, hdr.get());
  if (biosig_check_error(hdr.get()))
    return failure(fmt::format("{}: reading the samples: {}", path, biosigError(hdr.get())));
  if (recordsRead != recordsWanted)
    return failure(
        fmt::format("{}: holds {} data records, its header gives {}: the file is cut short", path,
                    recordsRead, recordsWanted));
  biosig_data_type* data = nullptr;
  std::size_t rows = 0;
  std::size_t columns = 0;
  biosig_get_datablock(hdr.get(), &data, &rows, &columns);
  if (!data || columns != 1 || rows != recordsWanted * hdr->SPR)
    return failure(fmt::format(
        "{}: the reader gave {} x {} values for {} records of {} samples of one channel", path,
        rows, columns, recordsWanted, hdr->SPR));
  std::size_t step = hdr->SPR / channel.SPR;
  record.samples.reserve(rows / step);
  for (std::size_t row = 0; row < rows; row += step) {
    if (!sameValues(data + row, step))
      return failure(fmt::format("{}: the reader spread channel \"{}\" unevenly at sample {}", path,
                                 record.channelName, row / step + 1));
    record.samples.push_back(data[row]);
  }
  double frequency =
      hdr->SampleRate * static_cast<double>(channel.SPR) / static_cast<double>(hdr->SPR);
  record.frequencyHz = std::isfinite(frequency) && frequency > 0 ? frequency : 0;
  // The header's own text: the library's table of units names those it lacks "?".
  if (k < layout.units.size()) record.units = layout.units[k];
  return finish(std::move(record), path, channelLabel(*picked, names[*picked]),
                options.allowNonfinite);
}

}  // namespace record_file::detail
