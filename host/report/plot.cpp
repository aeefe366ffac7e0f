#include "plot.h"

#include <fmt/format.h>
#include <plplot.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "evaluation_report.h"
#include "wire.h"

namespace plot {
namespace {

// cmap0 entries: PLplot's default map has a black background, unreadable on paper.
enum Colour : PLINT {
  background = 0,
  ink = 1,
  inputColour = 2,
  filteredColour = 3,
  rebuiltColour = 4,
  shadeColour = 5,
  edgeColour = 6,
  thresholdColour = 7,
  errorColour = 8,
  coefficientColour = 9,
  windowColour = 10,
  colourCount = 11,
};

void setColours() {
  const std::array<PLINT, colourCount> r{255, 0, 150, 31, 214, 255, 110, 200, 120, 31, 215};
  const std::array<PLINT, colourCount> g{255, 0, 150, 119, 39, 226, 110, 0, 40, 119, 230};
  const std::array<PLINT, colourCount> b{255, 0, 150, 180, 40, 200, 110, 0, 160, 180, 245};
  plscmap0(r.data(), g.data(), b.data(), colourCount);
}

// PLplot's default letters are sized for a small page.
constexpr double textScale = 0.5;

enum LineStyle : PLINT { solid = 1, dashed = 2, dotted = 8 };

// PLplot reads '#' as the start of an escape sequence; names from outside keep theirs.
std::string plText(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '#') out += '#';
  }
  return out;
}

struct Range {
  double low;
  double high;
};

struct Axis {
  double perSample;  ///< seconds (or 1 sample) per sample
  std::string label;
};

Axis timeAxis(const evaluation::Record& record) {
  if (record.frequencyHz > 0) return {1.0 / record.frequencyHz, "time (s)"};
  return {1.0, "sample"};
}

std::string amplitudeLabel(const std::string& what, const evaluation::Record& record) {
  return record.units.empty() ? what : fmt::format("{} ({})", what, plText(record.units));
}

// What a title says of values it could not draw.
std::string gaps(std::size_t nonFinite) {
  if (nonFinite == 0) return "";
  return fmt::format(" ({} not finite, not drawn)", nonFinite);
}

std::size_t countNonFinite(std::span<const double> values) {
  return static_cast<std::size_t>(
      std::count_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); }));
}

std::vector<bool> recoveredMask(const evaluation::Record& record) {
  std::vector<bool> recovered(record.samples.size(), true);
  for (const auto& r : record.unrecovered) {
    for (int i = r.first; i < r.first + r.count; ++i) {
      if (i >= 0 && static_cast<std::size_t>(i) < recovered.size()) {
        recovered[static_cast<std::size_t>(i)] = false;
      }
    }
  }
  return recovered;
}

// Widens `range` by the finite values of `values` (where `use` allows, when given).
void extend(Range& range, std::span<const double> values, const std::vector<bool>* use) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!std::isfinite(values[i]) || (use != nullptr && !(*use)[i])) continue;
    range.low = std::min(range.low, values[i]);
    range.high = std::max(range.high, values[i]);
  }
}

Range padded(Range range) {
  if (!(range.low <= range.high)) return {-1, 1};  // nothing finite
  if (range.low == range.high) return {range.low - 1, range.high + 1};
  const double margin = 0.06 * (range.high - range.low);
  return {range.low - margin, range.high + margin};
}

// A line through `values` at x = first, first + 1, .. (in samples, scaled by
// perSample), broken where a value is not finite. Longer runs than the panel has room
// for are drawn as their envelope: the least and greatest value of each bucket.
void drawSeries(std::span<const double> values, std::size_t first, double perSample,
                std::size_t room) {
  const std::size_t bucket = values.size() > 2 * room ? (values.size() + room - 1) / room : 1;
  std::vector<PLFLT> xs;
  std::vector<PLFLT> ys;
  auto flush = [&] {
    if (xs.size() > 1) plline(static_cast<PLINT>(xs.size()), xs.data(), ys.data());
    xs.clear();
    ys.clear();
  };
  auto add = [&](std::size_t i) {
    xs.push_back(static_cast<double>(first + i) * perSample);
    ys.push_back(values[i]);
  };
  for (std::size_t start = 0; start < values.size(); start += bucket) {
    const std::size_t end = std::min(values.size(), start + bucket);
    std::size_t lo = start;
    std::size_t hi = start;
    bool finite = true;
    for (std::size_t i = start; i < end && finite; ++i) {
      finite = std::isfinite(values[i]);
      if (values[i] < values[lo]) lo = i;
      if (values[i] > values[hi]) hi = i;
    }
    if (!finite) {
      flush();
    } else if (lo == hi) {
      add(lo);
    } else {
      add(std::min(lo, hi));
      add(std::max(lo, hi));
    }
  }
  flush();
}

// The samples of the record the time panels show.
struct Window {
  std::size_t first;
  std::size_t count;
  bool whole;
};

Window windowOf(const evaluation::Record& record, const evaluation::Block& shown) {
  const std::size_t n = record.samples.size();
  const auto most = static_cast<std::size_t>(windowSamples);
  if (n <= most) return {0, n, true};
  const std::size_t before = (most - shown.input.size()) / 2;
  const std::size_t first = std::min(shown.start > before ? shown.start - before : 0, n - most);
  return {first, most, false};
}

Range xRange(const Window& w, const Axis& axis) {
  return {static_cast<double>(w.first) * axis.perSample,
          static_cast<double>(w.first + w.count) * axis.perSample};
}

std::span<const double> inWindow(const std::vector<double>& values, const Window& w) {
  return std::span<const double>(values).subspan(w.first, w.count);
}

void shadeUnrecovered(const evaluation::Record& record, const Axis& axis, const Range& y,
                      const Window& w) {
  plcol0(shadeColour);
  plpsty(0);
  for (const auto& r : record.unrecovered) {
    const auto first = static_cast<std::size_t>(std::max(r.first, 0));
    const std::size_t end = first + static_cast<std::size_t>(std::max(r.count, 0));
    if (end <= w.first || first >= w.first + w.count) continue;
    const double x0 = static_cast<double>(std::max(first, w.first)) * axis.perSample;
    const double x1 = static_cast<double>(std::min(end, w.first + w.count)) * axis.perSample;
    const std::array<PLFLT, 4> xs{x0, x1, x1, x0};
    const std::array<PLFLT, 4> ys{y.low, y.low, y.high, y.high};
    plfill(4, xs.data(), ys.data());
  }
}

// The starts of the blocks in the window, and the end of the last; none when there are
// too many to tell apart.
std::vector<std::size_t> blockEdges(const evaluation::Record& record, const Window& w) {
  std::vector<std::size_t> edges;
  for (const auto& block : record.blocks) {
    if (block.start >= w.first && block.start <= w.first + w.count) edges.push_back(block.start);
  }
  const auto& last = record.blocks.back();
  const std::size_t end = last.start + static_cast<std::size_t>(wire::maxSamples);
  if (end >= w.first && end <= w.first + w.count) edges.push_back(end);
  if (edges.size() > static_cast<std::size_t>(maxMarkedBlocks) + 1) edges.clear();
  return edges;
}

void markEdges(const std::vector<std::size_t>& edges, const Axis& axis, const Range& y) {
  plcol0(edgeColour);
  pllsty(dotted);
  plwidth(1.0);
  for (std::size_t e : edges) {
    const double x = static_cast<double>(e) * axis.perSample;
    pljoin(x, y.low, x, y.high);
  }
  pllsty(solid);
}

void frame(const Range& x, const Range& y, const std::string& xLabel, const std::string& yLabel,
           const std::string& title) {
  plwind(x.low, x.high, y.low, y.high);
  plcol0(ink);
  plwidth(1.0);
  // Fixed-point labels: a time axis read as "x10^4" is easy to misread.
  plbox("bcfnst", 0, 0, "bcnstv", 0, 0);
  pllab(xLabel.c_str(), yLabel.c_str(), title.c_str());
}

struct LegendEntry {
  std::string text;
  PLINT opt;  ///< PL_LEGEND_LINE, PL_LEGEND_COLOR_BOX or PL_LEGEND_SYMBOL
  PLINT colour;
  PLINT style;
  PLFLT width;
  std::string symbol;  ///< with PL_LEGEND_SYMBOL: the mark drawn
};

// A column of entries to the right of the current viewport.
void legend(const std::vector<LegendEntry>& entries) {
  const auto n = static_cast<PLINT>(entries.size());
  std::vector<PLINT> opts;
  std::vector<PLINT> colours;
  std::vector<PLINT> styles;
  std::vector<PLFLT> widths;
  std::vector<const char*> texts;
  std::vector<const char*> symbols;
  for (const auto& e : entries) {
    symbols.push_back(e.symbol.c_str());
    opts.push_back(e.opt);
    colours.push_back(e.colour);
    styles.push_back(e.style);
    widths.push_back(e.width);
    texts.push_back(e.text.c_str());
  }
  const std::vector<PLINT> textColours(entries.size(), ink);
  const std::vector<PLINT> patterns(entries.size(), 0);
  const std::vector<PLFLT> scales(entries.size(), 0.8);
  const std::vector<PLFLT> boxLines(entries.size(), 1.0);
  const std::vector<PLINT> symbolCounts(entries.size(), 1);
  PLFLT w = 0;
  PLFLT h = 0;
  pllegend(&w, &h, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX | PL_LEGEND_ROW_MAJOR,
           PL_POSITION_OUTSIDE | PL_POSITION_RIGHT, 0.01, 0.0, 0.03, background, ink, solid, n, 1,
           n, opts.data(), 0.8, textScale, 2.0, 0.0, textColours.data(), texts.data(),
           colours.data(), patterns.data(), scales.data(), boxLines.data(), colours.data(),
           styles.data(), widths.data(), colours.data(), scales.data(), symbolCounts.data(),
           symbols.data());
}

// Viewports, as fractions of the page. The time panels leave the right edge to the
// legend; a record longer than the window gets a strip of every block's PRDN.
struct Box {
  double x0, x1, y0, y1;
};
struct Layout {
  Box signals;
  Box error;
  Box strip;
  std::array<Box, 5> levels;
};
constexpr Layout shortRecord{{0.06, 0.86, 0.66, 0.90},
                             {0.06, 0.86, 0.47, 0.60},
                             {},
                             {{
                                 {0.06, 0.54, 0.25, 0.37},
                                 {0.61, 0.98, 0.25, 0.37},
                                 {0.06, 0.33, 0.05, 0.17},
                                 {0.385, 0.655, 0.05, 0.17},
                                 {0.71, 0.98, 0.05, 0.17},
                             }}};
constexpr Layout longRecord{{0.06, 0.86, 0.72, 0.90},
                            {0.06, 0.86, 0.59, 0.67},
                            {0.06, 0.86, 0.43, 0.495},
                            {{
                                {0.06, 0.54, 0.23, 0.33},
                                {0.61, 0.98, 0.23, 0.33},
                                {0.06, 0.33, 0.05, 0.14},
                                {0.385, 0.655, 0.05, 0.14},
                                {0.71, 0.98, 0.05, 0.14},
                            }}};

void viewport(const Box& box) {
  plvpor(box.x0, box.x1, box.y0, box.y1);
}

std::size_t roomOf(const Box& box) {
  return static_cast<std::size_t>((box.x1 - box.x0) * pageWidth);
}

std::string windowNote(const evaluation::Record& record, const Window& w) {
  if (w.whole) return "";
  return fmt::format(", samples {}..{} of {}", w.first, w.first + w.count - 1,
                     record.samples.size());
}

// The input that lines up with the window's filtered samples: `delay` samples earlier,
// as the node's filters delay it. Its first sample sits at `first` of the record.
struct Shifted {
  std::span<const double> values;
  std::size_t first;
};

Shifted shiftedInput(const evaluation::Record& record, const Window& w) {
  const auto delay = static_cast<std::size_t>(std::max(record.delay, 0));
  const std::size_t n = record.samples.size();
  const std::size_t from = w.first > delay ? w.first - delay : 0;
  const std::size_t to = std::min(n, w.first + w.count > delay ? w.first + w.count - delay : 0);
  if (from >= to) return {{}, w.first};
  return {std::span<const double>(record.samples).subspan(from, to - from), from + delay};
}

// The beats of the evaluation as marks in rows above the signals: the reference and the
// beats found on the input where the input is drawn (`delay` later), the rebuild's where
// it is.
struct BeatMarks {
  std::vector<std::int64_t> samples;
  std::int64_t shift;
  PLINT colour;
  const char* symbol;
  std::string text;
};

std::vector<BeatMarks> beatMarks(const evaluation::Record& record) {
  if (!record.beats) return {};
  const beats::Assessment& a = *record.beats;
  return {{a.reference, record.delay, ink, "+", a.annotated ? "annotated beat" : "reference beat"},
          {a.onInput, record.delay, inputColour, "x", "input beat"},
          {a.onRebuild, 0, rebuiltColour, "o", "rebuilt beat"}};
}

void drawBeatMarks(const std::vector<BeatMarks>& marks, const Axis& axis, const Window& w,
                   const Range& y) {
  const double step = (y.high - y.low) * 0.04;
  for (std::size_t row = 0; row < marks.size(); ++row) {
    std::vector<PLFLT> xs;
    for (std::int64_t at : marks[row].samples) {
      const std::int64_t shown = at + marks[row].shift;
      if (shown >= static_cast<std::int64_t>(w.first) &&
          shown < static_cast<std::int64_t>(w.first + w.count))
        xs.push_back(static_cast<double>(shown) * axis.perSample);
    }
    const std::vector<PLFLT> ys(xs.size(), y.high - step * (static_cast<double>(row) + 1));
    plcol0(marks[row].colour);
    if (!xs.empty())
      plstring(static_cast<PLINT>(xs.size()), xs.data(), ys.data(), marks[row].symbol);
  }
}

void drawSignals(const evaluation::Record& record, const Axis& axis, const Window& w,
                 const std::vector<bool>& recovered, const Box& box) {
  const std::size_t room = roomOf(box);
  const std::vector<bool> shownRecovered(
      recovered.begin() + static_cast<std::ptrdiff_t>(w.first),
      recovered.begin() + static_cast<std::ptrdiff_t>(w.first + w.count));
  const Shifted input = shiftedInput(record, w);
  Range y{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  extend(y, input.values, nullptr);
  extend(y, inWindow(record.filtered, w), nullptr);
  extend(y, inWindow(record.rebuilt, w), &shownRecovered);
  y = padded(y);
  const std::vector<BeatMarks> marks = beatMarks(record);
  // Room above the signals for a row of marks each.
  if (!marks.empty()) y.high += (y.high - y.low) * 0.04 * static_cast<double>(marks.size() + 1);
  const Range x = xRange(w, axis);
  const std::vector<std::size_t> edges = blockEdges(record, w);

  viewport(box);
  plwind(x.low, x.high, y.low, y.high);
  shadeUnrecovered(record, axis, y, w);
  markEdges(edges, axis, y);
  plwidth(1.6);
  plcol0(inputColour);
  drawSeries(input.values, input.first, axis.perSample, room);
  plwidth(2.2);
  plcol0(filteredColour);
  drawSeries(inWindow(record.filtered, w), w.first, axis.perSample, room);
  plwidth(1.0);
  plcol0(rebuiltColour);
  drawSeries(inWindow(record.rebuilt, w), w.first, axis.perSample, room);
  drawBeatMarks(marks, axis, w, y);
  const std::string starts = edges.empty() ? " (too many blocks to mark their starts)" : "";
  // Drawn where the filtered signal follows it, so the two can be compared by eye.
  const std::string shift =
      record.delay > 0
          ? fmt::format("; input drawn {} samples later, the delay of the node's filters",
                        record.delay)
          : std::string();
  // The error panel below shares and labels the time axis.
  frame(x, y, "", amplitudeLabel("amplitude", record),
        "Input, node-filtered signal and reconstruction" + windowNote(record, w) + shift + starts +
            gaps(countNonFinite(input.values) + countNonFinite(inWindow(record.filtered, w)) +
                 countNonFinite(inWindow(record.rebuilt, w))));
  std::vector<LegendEntry> entries{
      {record.delay > 0 ? fmt::format("input, +{}", record.delay) : std::string("input"),
       PL_LEGEND_LINE, inputColour, solid, 1.6, ""},
      {"filtered (node)", PL_LEGEND_LINE, filteredColour, solid, 2.2, ""},
      {"reconstruction", PL_LEGEND_LINE, rebuiltColour, solid, 1.0, ""},
      {"block start", PL_LEGEND_LINE, edgeColour, dotted, 1.0, ""},
      {"not recovered", PL_LEGEND_COLOR_BOX, shadeColour, solid, 1.0, ""}};
  for (const BeatMarks& m : marks)
    entries.push_back({m.text, PL_LEGEND_SYMBOL, m.colour, solid, 1.0, m.symbol});
  legend(entries);
}

void drawError(const evaluation::Record& record, const Axis& axis, const Window& w,
               const std::vector<bool>& recovered, const Box& box) {
  std::vector<double> error(w.count);
  double largest = 0;
  for (std::size_t i = 0; i < error.size(); ++i) {
    const std::size_t at = w.first + i;
    error[i] = record.rebuilt[at] - record.filtered[at];
    if (recovered[at] && std::isfinite(error[i])) largest = std::max(largest, std::fabs(error[i]));
  }
  // Scaled to the recovered samples: outside them the reconstruction is a guess and its
  // error would flatten the part that means something.
  const Range y = largest > 0 ? Range{-1.1 * largest, 1.1 * largest} : Range{-1, 1};
  const Range x = xRange(w, axis);
  viewport(box);
  plwind(x.low, x.high, y.low, y.high);
  shadeUnrecovered(record, axis, y, w);
  markEdges(blockEdges(record, w), axis, y);
  plcol0(edgeColour);
  pljoin(x.low, 0, x.high, 0);
  plcol0(errorColour);
  plwidth(1.2);
  drawSeries(error, w.first, axis.perSample, roomOf(box));
  frame(x, y, axis.label, amplitudeLabel("error", record),
        fmt::format("Error: reconstruction - filtered (largest on the recovered samples shown "
                    "{:.3g}){}",
                    largest, gaps(countNonFinite(error))));
}

// Every block's coding PRDN on its recoverable span, at the block's middle, over the
// whole record; the window of the panels above shaded.
void drawStrip(const evaluation::Record& record, const Axis& axis, const Window& w,
               const Box& box) {
  double largest = 0;
  for (const auto& b : record.blocks) {
    if (std::isfinite(b.coding.span.prdn)) largest = std::max(largest, b.coding.span.prdn);
  }
  const Range y{0, largest > 0 ? 1.15 * largest : 1};
  const Range x{0, static_cast<double>(record.samples.size()) * axis.perSample};
  viewport(box);
  plwind(x.low, x.high, y.low, y.high);
  plcol0(windowColour);
  plpsty(0);
  const Range shown = xRange(w, axis);
  const std::array<PLFLT, 4> sx{shown.low, shown.high, shown.high, shown.low};
  const std::array<PLFLT, 4> sy{y.low, y.low, y.high, y.high};
  plfill(4, sx.data(), sy.data());
  std::vector<double> prdn;
  prdn.reserve(record.blocks.size());
  for (const auto& b : record.blocks) prdn.push_back(b.coding.span.prdn);
  // One point per block: drawn at the blocks' middles, spaced by the hop.
  std::vector<PLFLT> xs;
  std::vector<PLFLT> ys;
  plcol0(filteredColour);
  plwidth(1.2);
  auto flush = [&] {
    if (xs.size() == 1) plpoin(1, xs.data(), ys.data(), 1);
    if (xs.size() > 1) plline(static_cast<PLINT>(xs.size()), xs.data(), ys.data());
    xs.clear();
    ys.clear();
  };
  for (const auto& b : record.blocks) {
    if (!std::isfinite(b.coding.span.prdn)) {
      flush();
      continue;
    }
    // Every block is whole; its kept signals may have been dropped, so not their size.
    xs.push_back((static_cast<double>(b.start) + 0.5 * wire::maxSamples) * axis.perSample);
    ys.push_back(b.coding.span.prdn);
  }
  flush();
  frame(x, y, axis.label, "PRDN (%)",
        "Coding PRDN of each block on its recoverable span, over the whole record (shaded: the "
        "samples shown above)");
}

std::size_t shownBlock(const evaluation::Record& record) {
  std::size_t best = 0;
  for (std::size_t i = 0; i < record.blocks.size(); ++i) {
    const double prdn = record.blocks[i].coding.span.prdn;
    if (std::isnan(prdn)) return i;
    if (prdn > record.blocks[best].coding.span.prdn) best = i;
  }
  return best;
}

void drawCoefficients(const evaluation::Record& record, std::size_t index,
                      const std::array<Box, 5>& boxes) {
  const evaluation::Block& block = record.blocks[index];
  for (std::size_t l = 0; l < wire::levels.size(); ++l) {
    const wire::Level& level = wire::levels[l];
    const std::span<const double> values(block.coefficients.data() + level.first,
                                         static_cast<std::size_t>(level.count));
    const bool thresholded = l < block.thresholds.size();
    const double t = thresholded ? block.thresholds[l] : 0;
    double largest = std::isfinite(t) ? std::fabs(t) : 0;
    int zeros = 0;
    std::size_t nonFinite = 0;
    for (double v : values) {
      if (std::isfinite(v)) largest = std::max(largest, std::fabs(v));
      if (v == 0) ++zeros;
      if (!std::isfinite(v)) ++nonFinite;
    }
    const Range y = largest > 0 ? Range{-1.15 * largest, 1.15 * largest} : Range{-1, 1};
    const Range x{-0.5, level.count - 0.5};
    viewport(boxes[l]);
    plwind(x.low, x.high, y.low, y.high);
    plcol0(edgeColour);
    plwidth(1.0);
    pljoin(x.low, 0, x.high, 0);
    if (thresholded) {
      plcol0(thresholdColour);
      pllsty(dashed);
      pljoin(x.low, t, x.high, t);
      pljoin(x.low, -t, x.high, -t);
      pllsty(solid);
    }
    plcol0(coefficientColour);
    plwidth(1.4);
    for (std::size_t k = 0; k < values.size(); ++k) {
      if (values[k] != 0 && std::isfinite(values[k])) {
        const auto at = static_cast<double>(k);
        pljoin(at, 0, at, std::clamp(values[k], y.low, y.high));
      }
    }
    const std::string threshold =
        thresholded ? fmt::format("threshold ±{:.4g}", t) : std::string("not thresholded");
    frame(x, y, "index in the level", "coefficient",
          fmt::format("{} ({}): {}, {} of {} zero{}", level.name, level.title, threshold, zeros,
                      level.count, gaps(nonFinite)));
  }
  // Which block, over the two rows.
  plvpor(boxes[0].x0, boxes[1].x1, boxes[0].y0, boxes[0].y1);
  plcol0(ink);
  const std::string which =
      record.blocks.size() == 1
          ? std::string("Coefficients of the block by level (dashed: the level's threshold)")
          : fmt::format(
                "Coefficients of block {} of {} (samples {}..{}, the largest coding PRDN on its "
                "recoverable span) by level (dashed: threshold)",
                index + 1, record.blocks.size(), block.start, block.start + block.input.size() - 1);
  plmtex("t", 3.4, 0.5, 0.5, which.c_str());
}

// The record's name, then what it is and how it fared.
std::pair<std::string, std::string> title(const evaluation::Record& record) {
  const std::string rate =
      record.frequencyHz > 0 ? fmt::format("{:g} Hz", record.frequencyHz) : "rate unknown";
  const std::string name = record.name.empty() ? std::string("record") : record.name;
  const evaluate::BitsFigures bits = evaluate::bitsFigures(record);
  return {plText(record.channel.empty() ? name : name + ", channel " + record.channel),
          fmt::format("{} samples, {}, units {}, {} block{} of 1024 every {} samples; coding "
                      "PRDN {:.3g} % on the recovered samples, CR {:.3g} (bits), QS {:.3g}, "
                      "wire ratio {:.3g}",
                      record.length, rate, plText(record.units.empty() ? "unknown" : record.units),
                      record.blocks.size(), record.blocks.size() == 1 ? "" : "s", record.hop,
                      record.coding.span.prdn, bits.cr, bits.qs, record.costs.ratio)};
}

std::string check(const evaluation::Record& record) {
  if (record.samples.empty() || record.blocks.empty()) return "the record has nothing to draw";
  if (record.filtered.size() != record.samples.size() ||
      record.rebuilt.size() != record.samples.size()) {
    return fmt::format("the record has {} samples but {} filtered and {} rebuilt",
                       record.samples.size(), record.filtered.size(), record.rebuilt.size());
  }
  // A run that keeps few signals keeps the block shown; the others may have none.
  const std::size_t shown = shownBlock(record);
  for (std::size_t i = 0; i < record.blocks.size(); ++i) {
    const auto& b = record.blocks[i];
    if (i != shown && b.input.empty() && b.coefficients.empty()) continue;
    if (b.coefficients.size() != static_cast<std::size_t>(wire::coefficientCount) ||
        b.input.empty() || b.start + b.input.size() > record.samples.size()) {
      return fmt::format("block {} has {} coefficients and samples {}+{} of {}", i + 1,
                         b.coefficients.size(), b.start, b.input.size(), record.samples.size());
    }
  }
  return "";
}

std::string suffixOf(const std::string& path) {
  std::string suffix = std::filesystem::path(path).extension().string();
  for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return suffix;
}

// The cairo driver for the file's suffix, or none.
const char* deviceFor(const std::string& path) {
  const std::string suffix = suffixOf(path);
  return suffix == ".png" ? "pngcairo" : suffix == ".svg" ? "svgcairo" : nullptr;
}

// Without its driver PLplot would ask on the terminal which device to use.
bool haveDevice(const char* device) {
  std::array<const char*, 256> menuStore{};
  std::array<const char*, 256> nameStore{};
  const char** menus = menuStore.data();
  const char** names = nameStore.data();
  int count = static_cast<int>(nameStore.size());
  plgFileDevs(&menus, &names, &count);
  for (int i = 0; i < count && i < static_cast<int>(nameStore.size()); ++i) {
    if (names[i] != nullptr && std::strcmp(names[i], device) == 0) return true;
  }
  return false;
}

struct EndStream {
  PLINT previous;
  explicit EndStream(PLINT caller) : previous(caller) {}
  EndStream(const EndStream&) = delete;
  EndStream& operator=(const EndStream&) = delete;
  ~EndStream() {
    plend1();
    plsstrm(previous);
  }
};

std::mutex drawing;

}  // namespace

std::string checkPath(const std::string& path) {
  if (deviceFor(path) == nullptr) {
    return fmt::format("{}: unknown picture type \"{}\" (use .png or .svg)", path, suffixOf(path));
  }
  const std::filesystem::path p(path);
  std::error_code ec;
  if (std::filesystem::is_directory(p, ec))
    return fmt::format("cannot write {}: a directory", path);
  const std::filesystem::path parent = p.parent_path();
  if (!parent.empty() && !std::filesystem::is_directory(parent, ec)) {
    return fmt::format("cannot write {}: {} is not a directory", path, parent.string());
  }
  return "";
}

namespace {

// One page into `path` on a stream of its own, `draw` drawing it.
template <class Draw>
std::string drawPage(const std::string& path, const Draw& draw) {
  if (std::string problem = checkPath(path); !problem.empty()) return problem;
  const char* device = deviceFor(path);
  // PLplot ends the process when it cannot open its file, so find out first.
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fclose(f);
  } else {
    return fmt::format("cannot write {}: {}", path, std::strerror(errno));
  }

  const std::lock_guard<std::mutex> lock(drawing);
  if (!haveDevice(device)) {
    return fmt::format("{}: PLplot has no {} driver (Debian package plplot-driver-cairo)", path,
                       device);
  }
  PLINT previous = 0;
  plgstrm(&previous);
  PLINT stream = -1;
  plmkstrm(&stream);
  if (stream < 0) return fmt::format("{}: PLplot has no stream left", path);
  {
    // Ends our stream and gives the caller's back, however the drawing ends.
    const EndStream end{previous};
    plsdev(device);
    plsfnam(path.c_str());
    plspage(0, 0, pageWidth, pageHeight, 0, 0);
    setColours();
    plinit();
    pladv(0);
    plschr(0, textScale);
    draw();
  }

  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size == 0) return fmt::format("{}: PLplot wrote nothing", path);
  return "";
}

}  // namespace

std::string write(const std::string& path, const evaluation::Record& record) {
  if (std::string problem = checkPath(path); !problem.empty()) return problem;
  if (std::string problem = check(record); !problem.empty()) {
    return fmt::format("{}: {}", path, problem);
  }
  return drawPage(path, [&] {
    const Axis axis = timeAxis(record);
    const std::vector<bool> recovered = recoveredMask(record);
    const std::size_t shown = shownBlock(record);
    const Window window = windowOf(record, record.blocks[shown]);
    const Layout& layout = window.whole ? shortRecord : longRecord;
    drawSignals(record, axis, window, recovered, layout.signals);
    // Centred on the page, not on the narrower time panels.
    plvpor(layout.signals.x0, layout.levels[1].x1, layout.signals.y0, layout.signals.y1);
    const auto [name, summary] = title(record);
    plcol0(ink);
    plschr(0, 1.4 * textScale);
    plmtex("t", 4.6, 0.5, 0.5, name.c_str());
    plschr(0, 1.1 * textScale);
    plmtex("t", 3.6, 0.5, 0.5, summary.c_str());
    plschr(0, textScale);
    drawError(record, axis, window, recovered, layout.error);
    if (!window.whole) drawStrip(record, axis, window, layout.strip);
    drawCoefficients(record, shown, layout.levels);
  });
}

std::string writeResponse(const std::string& path, const filter_response::Response& response) {
  return drawPage(path, [&] {
    std::vector<PLFLT> hz;
    std::vector<PLFLT> one;
    std::vector<PLFLT> two;
    std::vector<PLFLT> both;
    for (const auto& p : response.points) {
      hz.push_back(p.hz);
      one.push_back(p.stage1);
      two.push_back(p.stage2);
      both.push_back(p.both);
    }
    double high = 0;
    for (const auto* line : {&one, &two, &both})
      for (double v : *line) high = std::max(high, v);
    plvpor(0.1, 0.95, 0.12, 0.88);
    plwind(0, response.rateHz / 2, 0, 1.05 * high);
    plcol0(ink);
    plschr(0, 1.4 * textScale);
    plbox("bcgnst", 0, 0, "bcgnstv", 0, 0);
    pllab("frequency (Hz)", "gain |H|", "");
    plmtex("t", 3.5, 0.5, 0.5,
           fmt::format("The node's filters at {:g} Hz: delay {} samples, gain at 0 Hz {:.3f}",
                       response.rateHz, response.delay, response.dcGain)
               .c_str());
    const std::pair<PLINT, const std::vector<PLFLT>*> lines[] = {
        {inputColour, &one}, {filteredColour, &two}, {rebuiltColour, &both}};
    for (const auto& [colour, line] : lines) {
      plcol0(colour);
      plline(static_cast<PLINT>(hz.size()), hz.data(), line->data());
    }
    const char* names[] = {"stage 1", "stage 2", "both"};
    for (int i = 0; i < 3; ++i) {
      plcol0(lines[i].first);
      plmtex("t", 1.2, 0.1 + 0.3 * i, 0.0, names[i]);
    }
  });
}

}  // namespace plot
