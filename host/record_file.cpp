// Text records only: one number a line, or one column of a CSV.
#include "record_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string_view>

namespace record_file {
namespace {

std::string_view trim(std::string_view s) {
  const char* blanks = " \t\r\n\f\v";
  const std::size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  while (true) {
    const std::size_t comma = line.find(',');
    std::string_view field = trim(line.substr(0, comma));
    if (field.size() >= 2 && field.front() == '"' && field.back() == '"')
      field = field.substr(1, field.size() - 2);
    out.push_back(field);
    if (comma == std::string_view::npos) return out;
    line = line.substr(comma + 1);
  }
}

bool number(std::string_view token, double& value) {
  if (token.empty()) return false;
  const std::string text(token);
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size();
}

Result parse(std::string_view text, const std::string& name, const Options& options) {
  Result result;
  result.record.format =
      options.text.column > 0 || !options.text.columnName.empty() ? "CSV" : "text";
  int column = options.text.column;
  std::size_t pos = 0;
  std::size_t lineNo = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    const std::string_view line = trim(text.substr(pos, eol - pos));
    pos = eol + 1;
    ++lineNo;
    if (line.empty()) continue;
    if (!options.text.columnName.empty() && column == 0) {
      const std::vector<std::string_view> names = fields(line);
      const auto found = std::find(names.begin(), names.end(), options.text.columnName);
      if (found == names.end()) {
        result.error = fmt::format("{}:{}: no column named \"{}\" in the header \"{}\"", name,
                                   lineNo, options.text.columnName, line);
        return result;
      }
      column = static_cast<int>(found - names.begin()) + 1;
      result.record.channelName = options.text.columnName;
      continue;
    }
    std::string_view token = line;
    if (column > 0) {
      const std::vector<std::string_view> all = fields(line);
      token = static_cast<std::size_t>(column) <= all.size()
                  ? all[static_cast<std::size_t>(column - 1)]
                  : std::string_view{};
    }
    double value = 0;
    if (!number(token, value)) {
      if (options.text.skipHeader && result.record.samples.empty()) continue;
      result.error = fmt::format("{}:{}: not a number{}: \"{}\"", name, lineNo,
                                 column > 0 ? fmt::format(" in column {}", column) : "", line);
      return result;
    }
    if (!options.allowNonfinite && !std::isfinite(static_cast<float>(value))) {
      result.error = fmt::format(
          "{}:{}: \"{}\" is not a finite single-precision number: the node's reply would say "
          "nothing about the signal",
          name, lineNo, token);
      return result;
    }
    result.record.samples.push_back(value);
  }
  if (result.record.samples.empty()) {
    result.error = fmt::format("{}: no samples", name);
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace

Result read(const std::string& path, const Options& options) {
  Result result;
  if (!options.channel.empty()) {
    result.error = fmt::format(
        "{}: no channel \"{}\": a text record has one signal (--column picks a CSV column)", path,
        options.channel);
    return result;
  }
  if (path == "-") {
    const std::string text{std::istreambuf_iterator<char>(std::cin),
                           std::istreambuf_iterator<char>()};
    return parse(text, "<stdin>", options);
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    result.error = fmt::format("{}: cannot open: {}", path, std::strerror(errno));
    return result;
  }
  std::ostringstream all;
  all << in.rdbuf();
  return parse(all.str(), path, options);
}

}  // namespace record_file
