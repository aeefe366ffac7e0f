#include "signal_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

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

}  // namespace

Result parse(std::string_view text, std::string_view name, const Options& options) {
  Result result;
  std::size_t lineNo = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;
    ++lineNo;
    if (trim(line).empty()) continue;

    std::string_view token = line;
    bool columnMissing = false;
    if (options.column > 0) {
      for (int c = 1; c < options.column; ++c) {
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
    if (!columnMissing && parseNumber(token, value)) {
      result.samples.push_back(value);
      result.lines.push_back(lineNo);
      continue;
    }
    if (options.skipHeader && result.samples.empty()) continue;
    if (columnMissing) {
      result.error =
          fmt::format("{}:{}: no column {} in \"{}\"", name, lineNo, options.column, trim(line));
    } else {
      result.error = fmt::format("{}:{}: not a number: \"{}\"{}", name, lineNo, trim(line),
                                 result.samples.empty() && options.column == 0
                                     ? " (use --skip-header for a header, --column N for a CSV)"
                                     : "");
    }
    return result;
  }
  if (result.samples.size() > static_cast<std::size_t>(wire::maxSamples)) {
    result.error = fmt::format("{}: {} samples found, a request holds at most {}", name,
                               result.samples.size(), wire::maxSamples);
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
