#include "signal_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <sstream>
#include <vector>

#include "wire.h"

namespace signal_file {
namespace {

std::string_view trim(std::string_view s) {
  const char* blanks = " \t\r\n\f\v";
  std::size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

bool parseNumber(std::string_view token, double& value) {
  if (token.empty()) return false;
  std::string text(token);
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size();
}

// The fields of a CSV line, trimmed, with surrounding double quotes taken off.
std::vector<std::string_view> fields(std::string_view line, char separator) {
  std::vector<std::string_view> out;
  while (true) {
    std::size_t comma = line.find(separator);
    std::string_view field = trim(line.substr(0, comma));
    if (field.size() >= 2 && field.front() == '"' && field.back() == '"')
      field = field.substr(1, field.size() - 2);
    out.push_back(field);
    if (comma == std::string_view::npos) return out;
    line = line.substr(comma + 1);
  }
}

}  // namespace

// NaN and infinities make the reply say nothing about the signal; a finite value
// beyond single precision is an infinity once the node has read it.
const char* nonfinite(double value) {
  if (std::isnan(value)) return "not a number";
  if (std::isinf(value)) return "an infinity";
  if (std::isinf(static_cast<float>(value)))
    return "beyond single precision: the node reads it as an infinity";
  return nullptr;
}

namespace {

// "-0,245" or "1,5e-3": a number once its one comma is a point.
bool decimalCommaNumber(std::string_view token) {
  const std::size_t comma = token.find(',');
  if (comma == std::string_view::npos || token.find(',', comma + 1) != std::string_view::npos ||
      comma == 0 || comma + 1 == token.size())
    return false;
  std::string text(token);
  text[comma] = '.';
  double value = 0;
  return std::isdigit(static_cast<unsigned char>(text[comma + 1])) != 0 &&
         std::isdigit(static_cast<unsigned char>(text[comma - 1])) != 0 && parseNumber(text, value);
}

// A CSV line of two integers could be a decimal comma too; these forms are not integers
// anyone writes: "-0,245" (a signed zero) or "3,05" (a leading zero after the comma).
bool commaLooksDecimal(std::string_view line) {
  const std::size_t comma = line.find(',');
  const std::string_view whole = trim(line.substr(0, comma));
  const std::string_view fraction = trim(line.substr(comma + 1));
  return whole == "-0" || whole == "+0" || (fraction.size() > 1 && fraction.front() == '0');
}

}  // namespace

Result parse(std::string_view text, std::string_view name, const Options& options) {
  Result result;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a UTF-8 byte order mark
  const char separator = options.decimalComma ? ';' : ',';
  std::size_t blankLine = 0;  // the first blank line since the last sample
  std::size_t lineNo = 0;
  std::size_t pos = 0;
  std::size_t lines = 0;  // not blank
  int column = options.column;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;
    ++lineNo;
    if (trim(line).empty()) {
      if (!result.samples.empty() && blankLine == 0) blankLine = lineNo;
      continue;
    }
    ++lines;
    if (blankLine != 0 && !options.skipBlank) {
      result.error = fmt::format(
          "{}:{}: a blank line between samples (the samples after it would shift); "
          "--skip-blank skips such lines",
          name, blankLine);
      return result;
    }
    blankLine = 0;

    if (!options.columnName.empty() && column == 0) {
      std::vector<std::string_view> names = fields(line, separator);
      auto found = std::find(names.begin(), names.end(), options.columnName);
      if (found == names.end()) {
        result.error = fmt::format("{}:{}: no column named \"{}\" in the header \"{}\"", name,
                                   lineNo, options.columnName, trim(line));
        return result;
      }
      column = static_cast<int>(found - names.begin()) + 1;
      continue;
    }

    std::string_view token = line;
    bool columnMissing = false;
    if (column > 0) {
      for (int c = 1; c < column; ++c) {
        std::size_t comma = token.find(separator);
        if (comma == std::string_view::npos) {
          columnMissing = true;
          break;
        }
        token = token.substr(comma + 1);
      }
      token = token.substr(0, token.find(separator));
    }
    token = trim(token);
    std::string pointed;
    if (options.decimalComma) {
      pointed = std::string(token);
      std::replace(pointed.begin(), pointed.end(), ',', '.');
      token = pointed;
    } else if (decimalCommaNumber(trim(line)) && (column == 0 || commaLooksDecimal(trim(line)))) {
      result.error = fmt::format(
          "{}:{}: \"{}\" looks like a number with a decimal comma: --decimal-comma reads it "
          "(fields then separated by ';')",
          name, lineNo, trim(line));
      return result;
    }
    double value = 0;
    if (!columnMissing && column > 0 && token.empty() && options.missingIsNan)
      value = std::numeric_limits<double>::quiet_NaN();
    if (!columnMissing && (std::isnan(value) || parseNumber(token, value))) {
      const char* why = nonfinite(value);
      if (why && !options.allowNonfinite && !(options.missingIsNan && std::isnan(value))) {
        result.error = fmt::format(
            "{}:{}: \"{}\" is {}: the node takes it, but its reply then says nothing about the "
            "signal (--allow-nonfinite sends it anyway)",
            name, lineNo, token, why);
        return result;
      }
      result.samples.push_back(value);
      result.lines.push_back(lineNo);
      continue;
    }
    if (options.skipHeader && result.samples.empty()) continue;
    if (columnMissing) {
      result.error = fmt::format("{}:{}: no column {} in \"{}\"", name, lineNo, column, trim(line));
    } else {
      result.error = fmt::format("{}:{}: not a number: \"{}\"{}", name, lineNo, trim(line),
                                 result.samples.empty() && column == 0
                                     ? " (use --skip-header for a header, --column N for a CSV)"
                                     : "");
    }
    return result;
  }
  if (result.samples.empty()) {
    std::string where;
    if (column > 0) where = fmt::format(" in column {}", column);
    if (lines == 0) {
      where = ": the file is empty";
    } else if (options.skipHeader) {
      where += fmt::format(" (--skip-header skipped all {} lines)", lines);
    }
    result.error = fmt::format("{}: no samples{}", name, where);
    return result;
  }
  if (result.samples.size() > options.maxSamples) {
    if (options.maxSamples != static_cast<std::size_t>(wire::maxSamples)) {
      result.error = fmt::format("{}: {} samples, more than the {} taken", name,
                                 result.samples.size(), options.maxSamples);
    } else {
      result.error = fmt::format(
          "{}: {} samples, a request holds at most {}: cut the signal into blocks of at most {} "
          "samples (e.g. split -l {}) and send each",
          name, result.samples.size(), wire::maxSamples, wire::maxSamples, wire::maxSamples);
    }
    result.samples.clear();
    result.lines.clear();
    return result;
  }
  result.ok = true;
  return result;
}

Result read(const std::string& path, const Options& options) {
  std::string text;
  if (path == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return parse(text, "<stdin>", options);
  }
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    Result result;
    result.error = fmt::format("{}: a directory, not a signal file", path);
    return result;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    Result result;
    result.error = fmt::format("{}: cannot open: {}", path, std::strerror(errno));
    return result;
  }
  std::ostringstream all;
  all << in.rdbuf();
  return parse(all.str(), path, options);
}

}  // namespace signal_file
