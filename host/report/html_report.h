// The evaluation of a record as one offline HTML page: DIR/index.html with the figures
// of the whole record and of each block, what the coefficients can recover, and the
// picture (DIR/plot.svg, drawn by plot::write) beside it. No external scripts, fonts
// or style sheets; every text from outside is escaped.
#pragma once

#include <string>
#include <string_view>

#include "evaluation.h"

namespace html_report {

constexpr const char* pageName = "index.html";
constexpr const char* plotName = "plot.svg";

/// Writes the page and its picture into `dir` (made when missing). Returns "" or what
/// went wrong.
std::string write(const std::string& dir, const evaluation::Record& record);

/// What write() would refuse about `dir` before writing anything: a file where the
/// directory or one of its parents should be. "" when it looks writable.
std::string checkDir(const std::string& dir);

/// `text` with &, <, >, " and ' replaced by their entities.
std::string escape(std::string_view text);

}  // namespace html_report
