/*
 * Turns one evaluated record into an HTML page and a plot image lying side by side in a directory.
 * write is the way in: it checks and makes the directory, fetches the recoverable span, has the
 * plot drawn, then writes the string that page assembles from the section builders. Those builders
 * only read the record and return HTML fragments, which share the cell helpers so that headers and
 * values line up. Failures come back as message strings, where an empty string means success.
 */
#include "html_report.h"

#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "evaluate.h"
#include "evaluation_report.h"
#include "plot.h"
#include "reconstruct.h"
#include "wire.h"

namespace html_report {
namespace {

// NaN and the infinities are caught before formatting so that they read the same as in the
// definitions text, whatever the format asks for. The format is parsed at run time, so a malformed
// one throws instead of failing the build.
std::string number(double v, const char* format) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+inf" : "-inf";
  return fmt::format(fmt::runtime(format), v);
}

std::string percent(double v) {
  return number(v, "{:.4g}");
}
std::string decibels(double v) {
  return number(v, "{:.2f}");
}
std::string value(double v) {
  return number(v, "{:.4g}");
}

// PRD, PRDN, SNR and largest error as table cells.
std::string errorCells(const figures::Error& e) {
  // The order here has to match errorHeaders and the header row in recordTables. The block table's
  // colspan of 4 also counts on exactly these four cells.
  return fmt::format("<td>{}</td><td>{}</td><td>{}</td><td>{}</td>", percent(e.prd),
                     percent(e.prdn), decibels(e.snrDb), value(e.largest));
}

// Zero coefficients of each level, of the level's size times `blocks`.
std::string zerosCells(const figures::Costs& c, std::size_t blocks) {
  // The loop runs over the wire levels and not over the counts, so the row keeps its width when
  // zerosPerLevel is shorter or empty; a level without a count shows "?". With 3 blocks, a level
  // of 32 coefficients of which 40 in total are zero reads "40 / 96".
  std::string cells;
  for (std::size_t l = 0; l < wire::levels.size(); ++l) {
    cells += l < c.zerosPerLevel.size()
                 ? fmt::format("<td>{} / {}</td>", c.zerosPerLevel[l],
                               static_cast<std::size_t>(wire::levels[l].count) * blocks)
                 : std::string("<td>?</td>");
  }
  return cells;
}

// Walks wire::levels in the same order as zerosCells, which keeps each name above its own count.
std::string levelHeaders() {
  std::string cells;
  for (const auto& level : wire::levels) cells += fmt::format("<th>{}</th>", level.name);
  return cells;
}

constexpr const char* errorHeaders =
    "<th>PRD %</th><th>PRDN %</th><th>SNR dB</th><th>largest error</th>";

std::string recordTables(const evaluation::Record& record) {
  // Escaped here because it goes into the markup as it is. Only the largest error carries the
  // unit, since PRD and PRDN are percentages and SNR is in dB; that is why this table spells out
  // its header instead of using errorHeaders.
  const std::string unit = record.units.empty() ? "" : " (" + escape(record.units) + ")";
  std::string html = "<h2>The whole record</h2>\n<table>\n";
  html += fmt::format("<tr><th>compared</th><th>samples</th>{}</tr>\n",
                      fmt::format("<th>PRD %</th><th>PRDN %</th><th>SNR dB</th><th>largest "
                                  "error{}</th>",
                                  unit));
  // Appends straight to html, so the order of the calls below is the order of the rows.
  const auto row = [&](const char* what, const figures::Error& e) {
    html += fmt::format("<tr><td class=\"what\">{}</td><td>{}</td>{}</tr>\n", what, e.samples,
                        errorCells(e));
  };
  row("coding: reconstruction vs filtered, recovered samples", record.coding.span);
  row("coding: reconstruction vs filtered, all samples", record.coding.whole);
  row("total: reconstruction vs input, recovered samples", record.total.span);
  row("total: reconstruction vs input, all samples", record.total.whole);
  // Without a delay the aligned figures would compare the same samples as the total rows, so they
  // are shown only for a positive one.
  if (record.delay > 0) {
    const std::string earlier = fmt::format(
        "total: reconstruction vs input {} samples earlier (the filters' delay), ", record.delay);
    row((earlier + "recovered samples").c_str(), record.totalAligned.span);
    row((earlier + "all samples").c_str(), record.totalAligned.whole);
  }
  html += "</table>\n<table>\n";
  const figures::Costs& c = record.costs;
  const evaluate::BitsFigures bits = evaluate::bitsFigures(record);
  html += fmt::format(
      "<tr><th>CR (bits)</th><th>QS</th><th>request bytes</th><th>reply bytes</th><th>wire "
      "ratio</th><th>values sent</th><th>samples</th>{}</tr>\n",
      levelHeaders());
  // The arguments follow the header cells above one by one; a column added to one must be added to
  // the other. CR and QS print as NaN when the stored resolution is unknown, and the note below
  // then says "unknown" for the bits a sample.
  html += fmt::format(
      "<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td>{}</tr>\n"
      "</table>\n",
      value(bits.cr), value(bits.qs), c.requestBytes, c.replyBytes, value(c.ratio), c.valuesSent,
      c.samples, zerosCells(c, record.blocks.size()));
  html += fmt::format(
      "<p class=\"note\">CR = the coded samples' stored bits ({} bits a sample) over the "
      "replies' bits (8 a byte); QS = CR / the coding PRD on the recovered samples (after "
      "Nemcova et al., BioMed Research International 2018, 1868519). Bytes, values and zeros "
      "are summed over the blocks; the wire ratio (request bytes / reply bytes, ASCII on the "
      "wire) is that of the sums. Zeros: coefficients of each level set to zero, of the "
      "level's size times the blocks.</p>\n",
      record.bitsPerSample > 0 ? fmt::format("{}", record.bitsPerSample) : std::string("unknown"));
  return html;
}

// One row per block under a two-line header: the first line names the groups, the second the
// figures in each. The groups, the headers and the cells of a row must grow together, giving 16
// error cells without a delay and 24 with one.
std::string blockTable(const evaluation::Record& record) {
  const bool delayed = record.delay > 0;
  std::string groups =
      "<th colspan=\"4\">coding, recoverable span</th><th colspan=\"4\">coding, whole "
      "block</th><th colspan=\"4\">total, recoverable span</th><th colspan=\"4\">total, "
      "whole block</th>";
  std::string headers = std::string(errorHeaders) + errorHeaders + errorHeaders + errorHeaders;
  if (delayed) {
    // The delay is named twice, hence the numbered placeholder {0} for a single argument.
    groups += fmt::format(
        "<th colspan=\"4\">total, input {0} earlier, recoverable span</th><th "
        "colspan=\"4\">total, input {0} earlier, whole block</th>",
        record.delay);
    headers += std::string(errorHeaders) + errorHeaders;
  }
  std::string html = "<h2>Each block</h2>\n<table>\n";
  html += fmt::format(
      "<tr><th rowspan=\"2\">block</th><th rowspan=\"2\">samples</th>{}"
      "<th rowspan=\"2\">request bytes</th><th rowspan=\"2\">reply bytes</th>"
      "<th rowspan=\"2\">ratio</th><th rowspan=\"2\">values sent</th>"
      "<th colspan=\"{}\">zeros per level</th></tr>\n<tr>{}{}</tr>\n",
      groups, wire::levels.size(), headers, levelHeaders());
  for (std::size_t i = 0; i < record.blocks.size(); ++i) {
    const evaluation::Block& b = record.blocks[i];
    std::string errors = errorCells(b.coding.span) + errorCells(b.coding.whole) +
                         errorCells(b.total.span) + errorCells(b.total.whole);
    if (delayed) errors += errorCells(b.totalAligned.span) + errorCells(b.totalAligned.whole);
    // Blocks are numbered from 1. The sample range is inclusive, hence the minus 1, and is shifted
    // by firstSample so that it counts in the source's own positions: with firstSample 1000, a
    // block whose start is 200 begins at 1200. The level sizes are multiplied by 1 because the
    // costs are those of a single block.
    html += fmt::format(
        "<tr><td>{}</td><td>{}..{}</td>{}<td>{}</td><td>{}</td><td>{}</td><td>{} / {}</td>{}"
        "</tr>\n",
        i + 1, record.firstSample + b.start, record.firstSample + b.start + wire::maxSamples - 1,
        errors, b.costs.requestBytes, b.costs.replyBytes, value(b.costs.ratio), b.costs.valuesSent,
        b.costs.samples, zerosCells(b.costs, 1));
  }
  return html + "</table>\n";
}

std::string spanStatement(const evaluation::Record& record, const reconstruct::Span& span) {
  std::string html = "<h2>What the coefficients recover</h2>\n<p>";
  html += fmt::format(
      "The 1024 coefficients of a block determine {}. The reconstruction of the other samples "
      "is the least-squares minimum-norm guess, not the signal: figures on the "
      "<em>recoverable span</em> use the determined samples only.",
      escape(span.description));
  html += fmt::format(" Blocks start every {} samples; ", record.hop);
  if (record.unrecovered.empty()) {
    html += "every coded sample of the record is recovered by some block.";
  } else {
    // The summary; every run is in the JSON and the CSV.
    html += fmt::format(
        "<strong>unrecovered: {}</strong>, shaded in the picture and left out of the record's "
        "figures on the recovered samples.",
        escape(evaluate::unrecoveredText(record)));
  }
  html += fmt::format(" Missing samples: {}.", escape(evaluate::missingText(record)));
  return html + "</p>\n";
}

// What the coding does to the heartbeats, beside what the input shows.
std::string beatsSection(const evaluation::Record& record) {
  // The dereference below depends on this return. It also guards the division by frequencyHz
  // further down, as beats are scored only when the rate is known.
  if (!record.beats) return "<h2>Beats</h2>\n<p>Not scored: the sampling rate is unknown.</p>\n";
  const beats::Assessment& a = *record.beats;
  const beats::Comparison& c = a.comparison;
  // scoredFrom counts samples, so dividing by the rate gives seconds: 720 samples at 360 Hz print
  // as 2 s. Without annotations the reference is the set of beats found on the input, so the input
  // row then does not measure the detector against an independent source.
  std::string html = fmt::format(
      "<h2>Beats</h2>\n<p>QRS complexes found on the input and on the rebuild (taken {} samples "
      "earlier), each matched one to one with {} ({} beats) within 150 ms, scored from "
      "{:g} s on (ANSI/AAMI EC57). Beats in unrecovered samples or in a block's filter warm-up "
      "({} samples) are counted apart.</p>\n<table>\n<tr><th>found on</th><th>TP</th><th>FN</th>"
      "<th>FP</th><th>Se %</th><th>+P %</th><th>RR error mean ms</th><th>largest ms</th>"
      "<th>apart</th></tr>\n",
      record.delay, a.annotated ? "the reference annotations" : "the beats found on the input",
      a.reference.size(), static_cast<double>(c.scoredFrom) / record.frequencyHz, record.warmUp);
  // Returns the row, unlike the lambda in recordTables, so the caller has to append it.
  auto row = [&](const char* what, const beats::Scores& s, const beats::RrError& rr,
                 std::size_t apart) {
    return fmt::format(
        "<tr><td class=\"what\">{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td>"
        "<td>{}</td><td>{}</td><td>{}</td></tr>\n",
        what, s.truePositives, s.falseNegatives, s.falsePositives, percent(s.sensitivity()),
        percent(s.positivePredictivity()), value(rr.meanMs), value(rr.largestMs), apart);
  };
  html += row("input", c.input, c.inputRr, c.inputUnrecovered);
  html += row("rebuild", c.rebuild, c.rebuildRr, c.rebuildUnrecovered);
  html += fmt::format(
      "</table>\n<p>Lost (found on the input, not on the rebuild): {}; added: {}; reference "
      "beats apart: {}. Se = TP/(TP+FN), +P = TP/(TP+FP); RR error = |RR on the rebuild "
      "&minus; the reference's RR|.</p>\n",
      c.lost, c.added, c.referenceUnrecovered);
  return html;
}

// Appended to the page as plain text and never used as a format string, so its percent signs and
// any braces need no escaping.
constexpr const char* definitions =
    "<h2>Definitions</h2>\n<p>With x the reference (the node-filtered block for the coding "
    "error, the input for the total error), y the reconstruction and mean(x) the reference's "
    "mean over the samples compared: PRD = 100 &middot; sqrt(&Sigma;(x&minus;y)&sup2; / "
    "&Sigma;x&sup2;); PRDN = 100 &middot; sqrt(&Sigma;(x&minus;y)&sup2; / "
    "&Sigma;(x&minus;mean(x))&sup2;); SNR = 10 &middot; log10(&Sigma;(x&minus;mean(x))&sup2; / "
    "&Sigma;(x&minus;y)&sup2;) dB; largest error = max |x&minus;y|. The node's filters delay the "
    "signal: the figures against the input some samples earlier compare the reconstruction "
    "with the input it follows; their first block leaves out the samples with no input that "
    "early. A zero denominator gives "
    "inf, an undefined figure (no samples, 0/0, a NaN sample) NaN. Ratio = request bytes / "
    "reply bytes.</p>\n";

// Full of CSS braces, so it may only be passed to fmt as an argument; inside a format string they
// would be read as placeholders.
constexpr const char* style =
    "<style>\n"
    "body{font-family:sans-serif;margin:1.5em;color:#111}\n"
    "table{border-collapse:collapse;margin:0.8em 0}\n"
    "th,td{border:1px solid #bbb;padding:0.2em 0.5em;text-align:right}\n"
    "th{background:#eee;text-align:center}\n"
    "td.what{text-align:left}\n"
    "p.note{font-size:90%;color:#444}\n"
    "img{max-width:100%;height:auto;border:1px solid #ddd}\n"
    "</style>\n";

std::string page(const evaluation::Record& record, const reconstruct::Span& span) {
  // Escaped once here and reused in the title, the heading and the image's alt text. Escaping it
  // again at those places would show "&amp;lt;" where "&lt;" is meant.
  const std::string name = escape(record.name.empty() ? std::string("record") : record.name);
  const std::string rate = record.frequencyHz > 0 ? fmt::format("{:g} Hz", record.frequencyHz)
                                                  : std::string("sampling rate unknown");
  std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  html += fmt::format("<title>Evaluation of {}</title>\n{}</head>\n<body>\n", name, style);
  html += fmt::format("<h1>Evaluation of {}</h1>\n", name);
  // Each known part brings its own leading comma, so the string can follow "samples" directly and
  // leaves no stray punctuation when parts are missing: "3600 samples, channel II, 360 Hz".
  std::string source;
  if (!record.format.empty()) source += ", read as " + escape(record.format);
  if (!record.channel.empty()) source += ", channel " + escape(record.channel);
  if (!record.node.empty()) source += ", through " + escape(record.node);
  html += fmt::format(
      "<p>{} samples{}, {}, units {}; {} block{} of {} samples.</p>\n", record.length, source, rate,
      record.units.empty() ? std::string("unknown") : escape(record.units), record.blocks.size(),
      record.blocks.size() == 1 ? "" : "s", wire::coefficientCount);
  html += spanStatement(record, span);
  html += recordTables(record);
  html += beatsSection(record);
  // The source is the bare file name, which resolves only while the image lies in the page's own
  // directory, where write puts both.
  html += fmt::format(
      "<h2>Picture</h2>\n<p><img src=\"{0}\" alt=\"input, filtered signal, reconstruction, "
      "error and coefficients of {1}\"></p>\n",
      plotName, name);
  html += blockTable(record);
  html += definitions;
  return html + "</body>\n</html>\n";
}

}  // namespace

// Replaces each character once in a single pass, so the ampersands it adds are not escaped again:
// "a<b" becomes "a&lt;b". Quotes are covered too, which makes the result fit for attribute values.
// Other bytes are copied unchanged, so UTF-8 text survives.
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Climbs from dir to the nearest path that exists and creates nothing, so it can be called before
// a long run. If "out" is a regular file, "out/a/b" is refused with "out" named in the message. An
// empty result means no obstacle was found, not that the directory can be made; write still checks
// that.
std::string checkDir(const std::string& dir) {
  std::error_code ec;
  for (std::filesystem::path p(dir); !p.empty(); p = p.parent_path()) {
    // The error_code overload does not throw. A path that cannot be queried counts as not
    // existing, and the climb goes on to its parent.
    if (std::filesystem::exists(p, ec)) {
      if (std::filesystem::is_directory(p, ec)) return "";
      return fmt::format("cannot make the report directory {}: {} is not a directory", dir,
                         p.string());
    }
    // The parent of a root is the root itself, so the loop would never end without this. A
    // relative path ends by becoming empty instead.
    if (p == p.parent_path()) break;
  }
  return "";
}

std::string write(const std::string& dir, const evaluation::Record& record) {
  if (std::string problem = checkDir(dir); !problem.empty()) return problem;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fmt::format("cannot make the report directory {}: {}", dir, ec.message());
  // A pointer, because a reference could not be declared before the try block and bound inside it.
  // Fetching the span before the plot means that a failure here leaves no new files, only the
  // directory.
  const reconstruct::Span* span = nullptr;
  try {
    span = &reconstruct::recoverableSpan();
  } catch (const std::runtime_error& e) {
    return fmt::format("report: {}", e.what());
  }
  const std::filesystem::path base(dir);
  // The picture comes before the page, so a failed plot does not leave a newly written page that
  // points to a missing image.
  if (std::string problem = plot::write((base / plotName).string(), record); !problem.empty()) {
    return problem;
  }
  const std::string path = (base / pageName).string();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fmt::format("cannot write {}", path);
  out << page(record, *span);
  // Closing flushes what is still buffered, so an error such as a full disk may show only now; the
  // stream has to be tested after this call, not before.
  out.close();
  if (!out) return fmt::format("cannot write {}: the write failed", path);
  return "";
}

}  // namespace html_report
