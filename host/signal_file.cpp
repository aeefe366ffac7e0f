#include "signal_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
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
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  while (true) {
    std::size_t comma = line.find(',');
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

Result parse(std::string_view text, std::string_view name, const Options& options) {
  Result result;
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
    if (trim(line).empty()) continue;
    ++lines;

    if (!options.columnName.empty() && column == 0) {
      std::vector<std::string_view> names = fields(line);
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
        std::size_t comma = token.find(',');
        if (comma == std::string_view::npos) {
          columnMissing = true;
          break;
        }
        token = token.substr(comma + 1);
      }
      token = token.substr(0, token.find(','));
    }
    token = trim(token);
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
