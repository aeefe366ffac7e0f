// The figures of an evaluation for people and programs: the table, JSON, CSV, the
// summary of several records, and the help that defines every figure.
#include "evaluation_report.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <stdexcept>

#include "beats_json.h"
#include "evaluate.h"
#include "filter.h"
#include "reconstruct.h"
#include "stitching.h"

namespace evaluate {
namespace {

// JSON has no literal for a NaN or an infinity, and the library would write either as null.
// Turning them into the strings "nan", "inf" and "-inf" keeps them apart from null, which the rows
// use for a value that is unknown or was not scored.
nlohmann::json number(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return value;
}

// The sample count goes out as it is, while the four figures pass through number(), because a zero
// denominator can make them infinite or NaN.
nlohmann::json errorJson(const figures::Error& e) {
  return {{"samples", e.samples},
          {"prd", number(e.prd)},
          {"prdn", number(e.prdn)},
          {"snr_db", number(e.snrDb)},
          {"largest", number(e.largest)}};
}

// Both views of one comparison are kept: "span" covers the samples that can be recovered, "whole"
// the entire block, including the part where the rebuild is a guess.
nlohmann::json blockErrorJson(const figures::BlockError& e) {
  return {{"span", errorJson(e.span)}, {"whole", errorJson(e.whole)}};
}

// The zero counts are keyed by level name, so a reader of the JSON need not know the order in
// which the levels are stored.
nlohmann::json costsJson(const figures::Costs& c) {
  nlohmann::json zeros = nlohmann::json::object();
  // The names and the counts are matched by index alone, so zerosPerLevel must follow the order of
  // wire::levels and hold at least as many entries.
  for (std::size_t l = 0; l < wire::levels.size(); ++l)
    zeros[wire::levels[l].name] = c.zerosPerLevel[l];
  return {
      {"request_bytes", c.requestBytes}, {"reply_bytes", c.replyBytes}, {"ratio", number(c.ratio)},
      {"values_sent", c.valuesSent},     {"samples", c.samples},        {"zeros", zeros}};
}

// Ranges come in as a start and a count and leave as inclusive ends, shifted by offset. With
// offset 500, a range of first 20 and count 10 becomes 520..529. A range must hold at least one
// sample, as the end is computed by subtracting 1 from an unsigned sum.
nlohmann::json rangesJson(std::span<const sample_range::Range> ranges, std::size_t offset = 0) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& r : ranges) {
    const std::size_t first = offset + static_cast<std::size_t>(r.first);
    out.push_back({{"first", first}, {"last", first + static_cast<std::size_t>(r.count) - 1}});
  }
  return out;
}

// Right-aligns the value in a fixed width: 1.23456 with width 9 and precision 3 becomes four
// spaces and "1.235". NaN and infinity are padded in the same way. A value that needs more room is
// not cut, so it pushes the rest of its line to the right.
std::string figureCell(double value, int width, int precision) {
  return fmt::format("{:>{}.{}f}", value, width, precision);
}

// The cells take 9 + 9 + 8 + 1 + 10 = 37 characters, the width that table() centres its heading
// over. The largest error is in the record's own units, whose scale can vary widely, so it gets
// four significant digits and not a fixed number of decimals.
std::string errorCells(const figures::Error& e) {
  return fmt::format("{}{}{} {:>10.4g}", figureCell(e.prd, 9, 3), figureCell(e.prdn, 9, 3),
                     figureCell(e.snrDb, 8, 2), e.largest);
}

// The label stands on the first of the three lines and the other two are padded under it. The
// three comparisons share one type, so a swapped argument would compile and put figures under the
// wrong name: the order is coding, total, then aligned.
std::string figureRows(const std::string& label, const figures::BlockError& coding,
                       const figures::BlockError& total, const figures::BlockError& aligned) {
  std::string out;
  out += fmt::format("{:<7} filtered {} |{}\n", label, errorCells(coding.span),
                     errorCells(coding.whole));
  out +=
      fmt::format("{:<7} input    {} |{}\n", "", errorCells(total.span), errorCells(total.whole));
  out += fmt::format("{:<7} delayed  {} |{}\n", "", errorCells(aligned.span),
                     errorCells(aligned.whole));
  return out;
}

// Joins the counts in stored order, for example 500/240/100/20/3, which the table heading names as
// d1/d2/d3/d4/a4.
std::string zerosText(const figures::Costs& c) {
  std::vector<std::string> parts;
  for (int z : c.zerosPerLevel) parts.push_back(fmt::format("{}", z));
  return fmt::format("{}", fmt::join(parts, "/"));
}

// The text stops at a comma on purpose: figuresHelp() continues the list with the "delayed"
// reference, whose numbers it fills in from the filter settings.
const char* const figuresHelpRest =
    "Stitching: each sample from the earliest block that recovers it.\n"
    "Figures, per block and for the record, of the rebuilt signal y against a reference x:\n"
    "  \"filtered\" x = what the node's decomposition received (the coding error),\n"
    "  \"input\"    x = the record's samples at the same index (filtering and coding),\n";

// This is passed to fmt::format as an argument, not as the format string, so the braces of the
// JSON outline are printed as they stand. Its numbers, such as 1024 and the 100 samples of delay,
// are plain text, so a change to the block size or the filters has to be carried over here by
// hand.
const char* const figuresHelpDefinitions =
    "  on the span (the recovered samples) and on the whole block (for the record: every\n"
    "  sample); sums over those samples, mean(x) over the same samples:\n"
    "  PRD  = 100 sqrt(sum (x-y)^2 / sum x^2)            percent\n"
    "  PRDN = 100 sqrt(sum (x-y)^2 / sum (x-mean(x))^2)  percent\n"
    "  SNR  = 10 log10(sum (x-mean(x))^2 / sum (x-y)^2)  dB\n"
    "  largest error = max |x-y|, in the record's units\n"
    "  (a zero denominator gives inf, 0/0 gives nan; JSON writes them as strings).\n"
    "Costs: request bytes = count field + 9 bytes a sample; reply bytes = two count records\n"
    "+ one 16-byte record per value sent; ratio = request bytes / reply bytes; values sent\n"
    "(M) stand for 1024 coefficients; zeros per level d1/d2/d3/d4/a4 of 512/256/128/64/64.\n"
    "For the record: the sums over the blocks, ratio of the sums (\"wire ratio\": ASCII on\n"
    "the wire, not the literature's compression ratio).\n"
    "The literature's figures (as defined e.g. by Nemcova et al., \"A Comparative Analysis\n"
    "of Methods for Evaluation of ECG Signal Quality after Compression\", BioMed Research\n"
    "International 2018, 1868519):\n"
    "  CR = original bits / compressed bits = coded samples x the stored resolution (WFDB:\n"
    "       the ADC resolution, else the format's bits; EDF 16; text: --bits) / (8 x reply\n"
    "       bytes, every block's reply counted, overlapping or not); nan when unknown\n"
    "  QS = CR / PRD (PRD in percent, the coding PRD on the recovered samples)\n"
    "  filters share = sum (x_delayed - filtered)^2 / (that + sum (filtered - y)^2), percent:\n"
    "       how much of the error against the delayed input the node's filters make; both\n"
    "       sums over the recovered samples that have an input 100 earlier in their run\n"
    "       (a record's first block: nan, its first samples have none).\n"
    "Gaps: missing samples (NaN, WFDB's missing mark, EDF+D gaps) split the record; blocks\n"
    "never hold one; runs shorter than a block are skipped; every report counts both.\n"
    "Sample numbers count from 0 at the file's first sample, in every message and report.\n"
    "JSON: {record, format, channel, samples, frequency_hz, units, hop, filter_delay, node,\n"
    "  recoverable_span {text, ranges [{first, last}]}, unrecovered {text, samples, ranges},\n"
    "  stitching, blocks [{index, start, costs, thresholds, coding, total, total_aligned,\n"
    "  input, filtered, coefficients, rebuilt}], whole_record {costs, coding, total,\n"
    "  total_aligned}, filtered, rebuilt};\n"
    "  costs {request_bytes, reply_bytes, ratio, values_sent, samples, zeros {d1..a4}},\n"
    "  coding, total and total_aligned {span, whole: {samples, prd, prdn, snr_db, largest}}.\n"
    "  first_sample, bits_per_sample, missing {text, samples, too_short}, segments; signals\n"
    "  (input, filtered, rebuilt; null in the gaps) for one record or with --signals.\n"
    "CSV: '#' lines stating the span, then one row per block and a last row \"record\".\n"
    "Several records or channels: one row per record and channel and \"totals\" (PRD and\n"
    "SNR of the summed squares, each record centred on its own mean); JSON {definitions,\n"
    "rows, block_rows (--blocks), totals, records}.";

// The leading line break is needed because the definitions before it end without one. The text is
// appended after formatting, so its braces need no doubling. The 150 ms and 300 s are repeated in
// beatsDefinition, and the two texts have to agree.
const char* const beatsHelp =
    "\nBeats (what the coding does to the heartbeats; unscored when the rate is unknown):\n"
    "  a QRS detector after Pan and Tompkins, \"A Real-Time QRS Detection Algorithm\", IEEE\n"
    "  Trans. Biomed. Eng. 32(3), 1985, runs on the input and on the stitched rebuild; the\n"
    "  rebuild's beats are taken filter_delay samples earlier. Each is matched one to one\n"
    "  with the reference beats (--annotations: the annotation file's beat labels; without\n"
    "  it the beats found on the input, so the input scores 100 %) within 150 ms, from the\n"
    "  end of a 300 s learning period on (ANSI/AAMI EC57:2012; a record no longer is scored\n"
    "  whole):\n"
    "  Se  = TP / (TP + FN), +P = TP / (TP + FP), percent, on the input and on the rebuild\n"
    "  lost = beats on the input matching none on the rebuild; added = the reverse\n"
    "  RR error = |RR on the rebuild - the reference's RR| over the reference intervals\n"
    "        whose both ends were found, mean and largest, ms\n"
    "  apart: beats in samples no block recovers, in the gaps, or in a block's first\n"
    "        filter_delay filtered samples (its filters start from rest there, so those\n"
    "        samples are not the record's signal), counted there and in no other figure;\n"
    "        the coding figures keep every recovered sample.\n"
    "  JSON beats {reference_beats, input_beats, rebuild_beats (input numbers),\n"
    "  rebuild_beats_own_samples, input, rebuild {tp, fn, fp, se_percent, plus_p_percent},\n"
    "  lost, added, input_rr_error, rebuild_rr_error, unrecovered, warm_up_samples,\n"
    "  scored_ranges [{first, last}] (the input samples scored)}: run\n"
    "  sample numbers (add first_sample for the file's); rows beats_* and rr_error_*.";

}  // namespace

// Assembles the help from fixed texts and from values asked of the code at run time: the
// recoverable span, the filters' delay and their number of taps. Those parts follow the code when
// it changes.
std::string figuresHelp() {
  const reconstruct::Span& span = reconstruct::recoverableSpan();
  std::string recovered;
  // The advice on the hop holds for a span that is one run from the block's first sample. If that
  // run were 900 of 1024 samples, a hop of 900 would start the next block's span just where the
  // last one ended, and the final 124 samples of the record would stay unrecovered.
  if (span.ranges.size() == 1 && span.ranges[0].first == 0) {
    const int length = span.ranges[0].count;
    recovered = fmt::format(
        "So a hop of {} or less recovers every sample but the record's last {}; a longer\n"
        "hop also leaves the gaps between the spans.",
        length, blockLength - length);
  } else {
    recovered = "So even a hop of 1 leaves samples between the spans unrecovered.";
  }
  // The arguments fill the placeholders by position. The delay appears twice: whole, for how much
  // earlier the reference is taken, and halved, as the two filters in series share it equally.
  return fmt::format(
             "Blocks: 1024 samples every --hop samples while a whole block fits; if samples are "
             "left\n"
             "after that, one more block ends at the record's last sample, so every sample is "
             "sent.\n"
             "Recoverable span: the coefficients determine {}; the\n"
             "rest of a block is not determined (the rebuild there is the minimum-norm guess).\n"
             "{} Every report lists the samples no block recovers.\n{}"
             "  \"delayed\"  x = the record's samples {} earlier: the node's two linear-phase\n"
             "             {}-tap filters delay the signal {} samples each, and the filtered\n"
             "             block follows the input that much later (JSON total_aligned; where\n"
             "             no earlier sample exists, at the record's start, it is left out);\n{}",
             spanText(), recovered, figuresHelpRest, filtersDelay(), filter_numTaps,
             filtersDelay() / 2, figuresHelpDefinitions) +
         beatsHelp;
}

namespace {

// The beat figures of a row: one record's, or the sums of several (gross Se and +P from
// the summed counts, the RR error's mean weighted by its intervals).
struct BeatRow {
  // Both hold counts against the reference beats. The percentages are worked out from the counts
  // when a row is written, which is what lets several records be summed first.
  beats::Scores input, rebuild;
  // lost and added compare the input's beats with the rebuild's, not with the reference. apart
  // counts reference beats that were left out of the scores.
  std::size_t lost = 0, added = 0, apart = 0;
  beats::RrError rr;
};

// Gives nothing for a record without scored beats, and beatColumns() then writes nulls. The values
// are matched to BeatRow by position, so the order here must follow its fields. The RR error taken
// is the rebuild's; the input's own appears in beatsText().
std::optional<BeatRow> beatRow(const evaluation::Record& r) {
  if (!r.beats) return std::nullopt;
  const beats::Comparison& c = r.beats->comparison;
  return BeatRow{c.input, c.rebuild, c.lost, c.added, c.referenceUnrecovered, c.rebuildRr};
}

BeatRow& operator+=(BeatRow& sum, const BeatRow& one) {
  sum.input += one.input;
  sum.rebuild += one.rebuild;
  sum.lost += one.lost;
  sum.added += one.added;
  sum.apart += one.apart;
  // A record without intervals has no RR error to contribute, so its mean and largest must not
  // enter the sum.
  if (one.rr.intervals > 0) {
    const auto n = static_cast<double>(sum.rr.intervals);
    const auto m = static_cast<double>(one.rr.intervals);
    // The mean is weighted by intervals: 10 intervals at 4 ms and 30 at 8 ms give (40 + 240) / 40
    // = 7 ms, not 6. While the sum has no intervals yet, it takes over the other's values
    // unchanged.
    sum.rr.meanMs =
        sum.rr.intervals == 0 ? one.rr.meanMs : (sum.rr.meanMs * n + one.rr.meanMs * m) / (n + m);
    sum.rr.largestMs =
        sum.rr.intervals == 0 ? one.rr.largestMs : std::max(sum.rr.largestMs, one.rr.largestMs);
    // This has to come last, as both choices above test the count from before the addition.
    sum.rr.intervals += one.rr.intervals;
  }
  return sum;
}

// Sets the same keys whether or not there are beats, with null for the missing figures, because
// the table and the CSV look up each key in every row. The arguments are evaluated before the
// lambdas test b, hence the second test of b in each call, which keeps an empty optional from
// being read.
void beatColumns(nlohmann::ordered_json& j, const std::optional<BeatRow>& b) {
  auto count = [&](std::size_t n) { return b ? nlohmann::ordered_json(n) : nullptr; };
  auto figure = [&](double v) { return b ? nlohmann::ordered_json(number(v)) : nullptr; };
  // A reference beat is either found on the rebuild or missed there, so the two counts add up to
  // the reference beats that were scored.
  j["beats_reference"] = count(b ? b->rebuild.truePositives + b->rebuild.falseNegatives : 0);
  j["beats_input_se"] = figure(b ? b->input.sensitivity() : 0);
  j["beats_input_pp"] = figure(b ? b->input.positivePredictivity() : 0);
  j["beats_rebuild_se"] = figure(b ? b->rebuild.sensitivity() : 0);
  j["beats_rebuild_pp"] = figure(b ? b->rebuild.positivePredictivity() : 0);
  j["beats_lost"] = count(b ? b->lost : 0);
  j["beats_added"] = count(b ? b->added : 0);
  j["rr_error_mean_ms"] = figure(b ? b->rr.meanMs : 0);
  j["rr_error_largest_ms"] = figure(b ? b->rr.largestMs : 0);
  j["beats_apart"] = count(b ? b->apart : 0);
}

// The filters' squared error over that and the coding's, both on one set of samples.
double shareOf(double filtersError, double codingError) {
  // Filters' error 9 and coding error 1 give 90 percent. When both are zero the result is NaN,
  // which number() writes as a string.
  return 100.0 * filtersError / (filtersError + codingError);
}

double crOf(double originalBits, std::size_t replyBytes) {
  // Counts a reply byte as 8 bits: 1024 samples of 11 bits are 11264 bits, and a reply of 704
  // bytes is 5632 bits, so the ratio is 2. An unknown, NaN number of original bits makes the ratio
  // NaN as well.
  return originalBits / (8.0 * static_cast<double>(replyBytes));
}

// The record's coded samples times its stored resolution; NaN when that is unknown.
double originalBitsOf(const evaluation::Record& r) {
  // NaN rather than 0 marks the unknown resolution, since it carries through the ratio and through
  // any sum it enters, where a 0 would pass for a real figure.
  return r.bitsPerSample > 0 ? static_cast<double>(evaluation::codedSamples(r)) * r.bitsPerSample
                             : std::nan("");
}

// A row of the summary and of its CSV and JSON: a record and channel, one of its
// blocks, or the totals. Further column groups join as keys here and columns below.
nlohmann::ordered_json rowJson(const evaluation::Record& record, const std::string& row,
                               std::size_t first, std::size_t last, std::size_t blocks,
                               const figures::Costs& costs, double originalBits,
                               const figures::Error& coding, const figures::Error& delayed,
                               const figures::Error& filtering, double filtersShare,
                               std::size_t samples, std::size_t missing, std::size_t skipped,
                               std::size_t unrecovered,
                               const std::optional<BeatRow>& beatFigures = std::nullopt) {
  // The ordered type keeps keys as inserted, and writeRows() takes its CSV columns from that
  // order, so moving a line here moves a column. summaryColumns refers to these keys by name, so a
  // renamed key must be changed there too.
  nlohmann::ordered_json j;
  j["record"] = record.name;
  j["channel"] = record.channel;
  // Unknown (a text record without --rate or --bits): none, not a zero that reads as a figure.
  j["rate_hz"] = record.frequencyHz > 0 ? number(record.frequencyHz) : nlohmann::json();
  j["units"] = record.units;
  j["bits"] = record.bitsPerSample > 0 ? nlohmann::ordered_json(record.bitsPerSample)
                                       : nlohmann::ordered_json();
  j["row"] = row;
  j["first"] = first;
  j["last"] = last;
  j["samples"] = samples;
  j["missing"] = missing;
  j["skipped"] = skipped;  // in gap-free runs shorter than a block: not coded
  j["unrecovered"] = unrecovered;
  j["blocks"] = blocks;
  j["request_bytes"] = costs.requestBytes;
  j["reply_bytes"] = costs.replyBytes;
  j["wire_ratio"] = number(costs.ratio);
  j["original_bits"] = number(originalBits);
  j["reply_bits"] = 8 * costs.replyBytes;
  const double cr = crOf(originalBits, costs.replyBytes);
  j["cr_bits"] = number(cr);
  // Writes the same five figures under three prefixes, giving keys such as coding_prd and
  // delayed_snr_db. The parameter "delayed" is the rebuild against the earlier input, "filters"
  // the filtered signal against that same input.
  for (const auto& [name, e] : {std::pair<const char*, const figures::Error&>{"coding", coding},
                                {"delayed", delayed},
                                {"filters", filtering}}) {
    j[fmt::format("{}_samples", name)] = e.samples;
    j[fmt::format("{}_prd", name)] = number(e.prd);
    j[fmt::format("{}_prdn", name)] = number(e.prdn);
    j[fmt::format("{}_snr_db", name)] = number(e.snrDb);
    j[fmt::format("{}_largest", name)] = number(e.largest);
  }
  // Uses the bit-based ratio and the coding PRD on the recovered samples, not the wire ratio and
  // not the PRD against the input.
  j["qs"] = number(evaluation::qualityScore(cr, coding.prd));
  j["filters_share"] = number(filtersShare);
  beatColumns(j, beatFigures);
  return j;
}

// The last sample number is inclusive, so the record must not be empty. The share sets the
// filters' error against codingAligned and not the plain coding error, as the two sums have to
// cover the same samples. The four counts near the end share a type, so their order has to be
// checked by eye.
nlohmann::ordered_json recordRow(const evaluation::Record& r) {
  return rowJson(r, "record", r.firstSample, r.firstSample + r.length - 1, r.blocks.size(), r.costs,
                 originalBitsOf(r), r.coding.span, r.totalAligned.span, r.filtering.span,
                 shareOf(r.filtering.span.errorSum, r.codingAligned.errorSum), r.length, r.missing,
                 evaluation::skippedSamples(r), evaluation::unrecoveredSamples(r), beatRow(r));
}

// Describes one block in the same columns as a record. A block's start counts from the run, and
// firstSample turns it into the file's numbering: with firstSample 500 and start 1024, a block of
// 1024 samples is 1524..2547. Rows are numbered from 1. Beats are not scored per block, so those
// columns come out null.
nlohmann::ordered_json blockRow(const evaluation::Record& r, std::size_t b) {
  const evaluation::Block& block = r.blocks[b];
  const std::size_t first = r.firstSample + block.start;
  return rowJson(
      r, fmt::format("{}", b + 1), first, first + blockSize - 1, 1, block.costs,
      r.bitsPerSample > 0 ? static_cast<double>(blockSize) * r.bitsPerSample : std::nan(""),
      block.coding.span, block.totalAligned.span, block.filtering.span,
      // A block past the record's first `delay` samples has its delayed input on all of its
      // span, so both errors are on one set; the first block's filters' error is not.
      block.start >= static_cast<std::size_t>(r.delay)
          ? shareOf(block.filtering.span.errorSum, block.coding.span.errorSum)
          : std::nan(""),
      blockSize, 0, 0, 0);
}

// Says how to print one key of a row. table() also makes columns with no key or title and width 0,
// just to have cell() format a single number without padding.
struct Column {
  const char* key;
  const char* title;
  int width;
  int precision;  // of a number; -1: as it is
};

// Picks and orders the columns for the screen. Keys of rowJson() that are not listed here still
// reach the CSV and the JSON. A text column needs a width of at least 3, since cell() spends three
// characters on the dots when it shortens a value.
const Column summaryColumns[] = {
    {"record", "record", 18, -1},
    {"channel", "channel", 8, -1},
    {"rate_hz", "Hz", 6, -1},
    {"units", "units", 6, -1},
    {"bits", "bits", 4, -1},
    {"samples", "samples", 9, -1},
    {"missing", "missing", 8, -1},
    {"skipped", "skipped", 8, -1},
    {"unrecovered", "unrecov", 8, -1},
    {"blocks", "blocks", 6, -1},
    {"cr_bits", "CR", 7, 2},
    {"wire_ratio", "wire", 6, 2},
    {"coding_prd", "PRD%", 7, 3},
    {"coding_prdn", "PRDN%", 7, 3},
    {"coding_snr_db", "SNRdB", 6, 2},
    {"qs", "QS", 7, 3},
    {"delayed_prd", "inPRD%", 7, 2},
    {"filters_share", "filt%", 6, 1},
    {"beats_reference", "beats", 6, -1},
    {"beats_input_se", "inSe%", 6, 2},
    {"beats_input_pp", "in+P%", 6, 2},
    {"beats_rebuild_se", "Se%", 6, 2},
    {"beats_rebuild_pp", "+P%", 6, 2},
    {"beats_lost", "lost", 5, -1},
    {"beats_added", "added", 5, -1},
    {"rr_error_mean_ms", "RRms", 6, 1},
    {"rr_error_largest_ms", "RRmax", 6, 1},
    {"beats_apart", "apart", 5, -1},
};

// A figure may arrive as a number, as the string "nan" or "inf" from number(), or as null, and
// each needs its own path to text.
std::string cell(const nlohmann::ordered_json& value, const Column& c) {
  std::string text;
  // Whole numbers skip this branch even where a precision is set, and are printed by dump()
  // without decimals.
  if (value.is_number_float() && c.precision >= 0) {
    text = fmt::format("{:.{}f}", value.get<double>(), c.precision);
  } else if (value.is_string()) {
    text = value.get<std::string>();
  } else if (value.is_null()) {
    text = "-";
  } else {
    text = value.dump();
  }
  // Long names keep their end. With width 18, a name of 25 characters is cut from index 10,
  // leaving 15 characters after the three dots. Columns with a precision are exempt, so "nan" or
  // "-inf" is not cut there.
  if (static_cast<int>(text.size()) > c.width && c.precision < 0 && value.is_string())
    text = "..." + text.substr(text.size() - static_cast<std::size_t>(c.width) + 3);
  // Text goes to the left and numbers to the right. A string in a column with a precision stands
  // for a figure, so it is aligned like one.
  return c.precision < 0 && value.is_string() ? fmt::format("{:<{}}", text, c.width)
                                              : fmt::format("{:>{}}", text, c.width);
}

// Each title is padded to its column's width, so a title longer than the width would shift the
// heading against the rows. The rows are const, and looking up an absent key in a const JSON
// object is undefined, so every listed key must exist in every row.
std::string rowsTable(const std::vector<nlohmann::ordered_json>& rows) {
  std::string out;
  for (const Column& c : summaryColumns) out += fmt::format("{:<{}} ", c.title, c.width);
  out += "\n";
  for (const auto& row : rows) {
    std::string line;
    for (const Column& c : summaryColumns) line += cell(row[c.key], c) + " ";
    out += line + "\n";
  }
  return out;
}

// Quotes a string just when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a,"b" becomes "a,""b""". Numbers take the text of dump(), so they are not rounded as
// they are in the table.
std::string csvValue(const nlohmann::ordered_json& v) {
  if (v.is_null()) return "";  // a figure the row does not have (a block's beats)
  if (!v.is_string()) return v.dump();
  std::string s = v.get<std::string>();
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string quoted = "\"";
  for (char c : s) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// Writes the comment lines, one header and then the rows, replacing a file that already exists.
// The header comes from the first row alone, and the others are read by those keys, so all rows
// must come from rowJson(). With no rows, the file holds just the comments.
bool writeRows(const std::string& path, const std::vector<std::string>& comments,
               const std::vector<nlohmann::ordered_json>& rows, std::string& error) {
  // The pointer closes the file on every way out of the function, including an exception from the
  // printing. Its deleter is not called on a null pointer, so a failed open needs no extra care.
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(path.c_str(), "w"), &std::fclose);
  if (!out) {
    error = fmt::format("{}: cannot write: {}", path, std::strerror(errno));
    return false;
  }
  FILE* f = out.get();
  for (const auto& c : comments) fmt::print(f, "# {}\n", c);
  if (!rows.empty()) {
    std::vector<std::string> keys;
    for (const auto& item : rows.front().items()) keys.push_back(item.key());
    fmt::print(f, "{}\n", fmt::join(keys, ","));
    for (const auto& row : rows) {
      std::vector<std::string> cells;
      cells.reserve(keys.size());
      for (const auto& key : keys) cells.push_back(csvValue(row[key]));
      fmt::print(f, "{}\n", fmt::join(cells, ","));
    }
  }
  // Output is buffered, so a full disk may not show until the buffer is written out. Flushing
  // before returning lets that failure reach the caller through error, which the close in the
  // destructor could not do.
  if (std::fflush(f) != 0) {
    error = fmt::format("{}: cannot write: {}", path, std::strerror(errno));
    return false;
  }
  return true;
}

// Has to stay a single line: writeRows() puts one "#" in front of the whole text, and a line break
// would leave the rest looking like data. The same text goes into the JSON and under the summary
// table.
const char* const beatsDefinition =
    "beats: QRS complexes found by the detector (Pan and Tompkins 1985) on the input and on "
    "the rebuild; the rebuild's beats taken filter_delay samples earlier; each matched one to "
    "one with a reference beat (the annotations, else the beats found on the input) within "
    "150 ms, from the end of a 300 s learning period on (ANSI/AAMI EC57; a shorter record "
    "is scored whole); Se = TP / (TP + FN), +P = TP / (TP + FP), percent; lost = beats on the "
    "input matching none on the rebuild, added = the reverse; RR error = |RR on the rebuild "
    "- RR of the reference| over intervals whose both ends were found, mean and largest, ms; "
    "beats in unrecovered samples or in a block's first filter_delay filtered samples (its "
    "filters start from rest) are counted apart and in no other figure";

// Also a single line, for the same use in the CSV. The identity it states can be checked on a row:
// 5000 samples with 100 missing and 300 skipped leave 4600 coded, and CR is based on those 4600.
const char* const rowsDefinition =
    "sample numbers count from 0 at the file's first sample; first..last inclusive; "
    "samples = missing (gaps) + skipped (in gap-free runs shorter than a block, not coded) + "
    "coded; unrecovered: coded samples no block recovers; CR = "
    "original_bits (coded samples x bits, the stored resolution) / reply_bits (8 x reply "
    "bytes); wire_ratio = request bytes / reply bytes; PRD, PRDN, SNR on the recovered "
    "samples: coding = rebuilt against filtered, delayed = rebuilt against the input "
    "filter_delay samples earlier, filters = filtered against that input; QS = CR / coding "
    "PRD; filters_share = filters' squared error / (filters' + coding's), percent";

// Each entry becomes one "#" line above the CSV of a single record. Unknown units and resolution
// are spelled out as words, so that an empty or zero value is not taken for a setting.
std::vector<std::string> recordComments(const evaluation::Record& record) {
  return {
      fmt::format("{}{}: {} samples from sample {}, {} Hz, units {}, {} bits a sample, hop "
                  "{}, through the {}",
                  record.name, record.channel.empty() ? "" : " channel " + record.channel,
                  record.length, record.firstSample, record.frequencyHz,
                  record.units.empty() ? "unknown" : record.units,
                  record.bitsPerSample > 0 ? fmt::format("{}", record.bitsPerSample) : "unknown",
                  record.hop, record.node),
      fmt::format("recoverable span: {}", spanText()),
      fmt::format("missing: {}", missingText(record)),
      fmt::format("unrecovered: {}", unrecoveredText(record)),
      rowsDefinition,
      beatsDefinition};
}

// Without beats the text says why: a known rate means scoring was left out, otherwise the rate was
// missing. Both forms end in a blank line, as the full text does, so table() can go straight on
// with the costs.
std::string beatsText(const evaluation::Record& record) {
  if (!record.beats) {
    return record.frequencyHz > 0 ? "Beats: not scored (the run left them out)\n\n"
                                  : "Beats: not scored (the sampling rate is unknown)\n\n";
  }
  const beats::Assessment& a = *record.beats;
  const beats::Comparison& c = a.comparison;
  auto scores = [](const beats::Scores& s) {
    return fmt::format("Se {:.2f} %, +P {:.2f} % (TP {}, FN {}, FP {})", s.sensitivity(),
                       s.positivePredictivity(), s.truePositives, s.falseNegatives,
                       s.falsePositives);
  };
  auto rr = [](const beats::RrError& e) {
    return fmt::format("mean {:.1f} ms, largest {:.1f} ms over {} intervals", e.meanMs, e.largestMs,
                       e.intervals);
  };
  // scoredFrom counts from the start of the run. Adding firstSample gives the number in the file,
  // and dividing by the rate gives the time into the run: 108000 at 360 Hz is 300 s. The hint
  // about a shorter hop is added when there is a warm-up and the present hop is too long to stitch
  // around it.
  return fmt::format(
      "Beats (QRS detector after Pan and Tompkins 1985; matched one to one within 150 ms, "
      "ANSI/AAMI EC57),\n"
      "  against {} ({} beats), scored from sample {} ({:g} s); the rebuild aligned {} "
      "samples earlier:\n"
      "  on the input:   {}; RR error {}\n"
      "  on the rebuild: {}; RR error {}\n"
      "  lost (on the input, not the rebuild) {}, added {}\n"
      "  apart, in unrecovered samples or a block's filter warm-up ({} samples): reference "
      "{}, input {}, rebuild {}{}\n\n",
      a.annotated ? "the reference annotations" : "the beats found on the input",
      a.reference.size(), record.firstSample + static_cast<std::size_t>(c.scoredFrom),
      static_cast<double>(c.scoredFrom) / record.frequencyHz, record.delay, scores(c.input),
      rr(c.inputRr), scores(c.rebuild), rr(c.rebuildRr), c.lost, c.added, record.warmUp,
      c.referenceUnrecovered, c.inputUnrecovered, c.rebuildUnrecovered,
      record.warmUp > 0 && record.hop > warmUpFreeHop()
          ? fmt::format("\n  (a hop of {} or less stitches every sample from past a block's "
                        "warm-up)",
                        warmUpFreeHop())
          : std::string());
}

}  // namespace

// blockRows drops just the lines per block; the figures for the record are printed either way. The
// run's last sample number is inclusive, so the record must hold at least one sample.
std::string table(const evaluation::Record& record, bool blockRows) {
  std::string out;
  out += fmt::format(
      "{}: {}{} samples{}{}, {} block{} of {} at hop {}, through the {}\n", record.name,
      record.channel.empty() ? "" : fmt::format("channel {}, ", record.channel), record.length,
      record.units.empty() ? " (units unknown)" : fmt::format(" ({})", record.units),
      record.frequencyHz > 0 ? fmt::format(" at {:g} Hz", record.frequencyHz) : " (rate unknown)",
      record.blocks.size(), record.blocks.size() == 1 ? "" : "s", blockLength, record.hop,
      record.node == "model" ? "model" : "node on " + record.node);
  out += fmt::format("sample numbers: from 0 at the file's first sample; this run {}..{}\n",
                     record.firstSample, record.firstSample + record.length - 1);
  out += fmt::format("missing: {}\n", missingText(record));
  out += fmt::format("recoverable span: {}\n", spanText());
  out += fmt::format("unrecovered: {}\n", unrecoveredText(record));
  out += fmt::format("stitched: {}\n", stitchingText);
  // CR, QS and the filters' share are read from the same row that feeds the CSV and the JSON, so
  // the three outputs cannot disagree. They may be strings such as "nan" there, which is why
  // cell() prints them below and not a plain number format.
  const nlohmann::ordered_json row = recordRow(record);
  out += fmt::format(
      "\nOn the recovered samples ({}):\n"
      "  CR {} (bits: {} samples x {} bits over {} reply bits), wire ratio {:.2f}\n"
      "  coding PRD {:.3f} %, PRDN {:.3f} %, SNR {:.2f} dB; QS = CR/PRD {}\n"
      "  against the input {} samples earlier: PRD {:.3f} %; of its squared error the filters "
      "make {} %, the coding the rest\n\n",
      record.coding.span.samples, cell(row["cr_bits"], {"", "", 0, 2}),
      evaluation::codedSamples(record),
      record.bitsPerSample > 0 ? fmt::format("{}", record.bitsPerSample) : "unknown (--bits)",
      8 * record.costs.replyBytes, record.costs.ratio, record.coding.span.prd,
      record.coding.span.prdn, record.coding.span.snrDb, cell(row["qs"], {"", "", 0, 3}),
      record.delay, record.totalAligned.span.prd, cell(row["filters_share"], {"", "", 0, 1}));
  out += beatsText(record);
  // The spacing of this heading is set by hand to match the widths in costRow, so the two have to
  // be changed together.
  out += "Costs   samples          request    reply    wire  values  zeros d1/d2/d3/d4/a4\n";
  auto costRow = [](const std::string& label, const std::string& range, const figures::Costs& c) {
    return fmt::format("{:<7} {:<15} {:>8} {:>8} {:>7.2f} {:>7}  {}\n", label, range,
                       c.requestBytes, c.replyBytes, c.ratio, c.valuesSent, zerosText(c));
  };
  // The flag sits in the loop condition, so without block rows the body is not entered and the
  // record's line follows the heading directly.
  for (std::size_t b = 0; blockRows && b < record.blocks.size(); ++b) {
    const auto& block = record.blocks[b];
    out += costRow(fmt::format("{}", b + 1),
                   fmt::format("{}..{}", record.firstSample + block.start,
                               record.firstSample + block.start + blockSize - 1),
                   block.costs);
  }
  out += costRow("record",
                 fmt::format("{}..{}", record.firstSample, record.firstSample + record.length - 1),
                 record.costs);

  // 17 characters cover the label (7), a space, and the reference's name with its padding (9); 37
  // is the width of errorCells(). The heading cells below repeat the widths 9, 9, 8 and 10 of that
  // function.
  out += fmt::format("\n{:<17}{:^37} |{:>28}\n", "", "on the span", "on the whole block");
  const std::string cells =
      fmt::format("{:>9}{:>9}{:>8} {:>10}", "PRD %", "PRDN %", "SNR dB", "largest");
  out += fmt::format("{:<7} {:<8} {} |{}\n", "Figures", "against", cells, cells);
  for (std::size_t b = 0; blockRows && b < record.blocks.size(); ++b) {
    const auto& block = record.blocks[b];
    out += figureRows(fmt::format("{}", b + 1), block.coding, block.total, block.totalAligned);
  }
  out += figureRows("record", record.coding, record.total, record.totalAligned);
  out += fmt::format(
      "(span: the recoverable span of each block, for the record the recovered samples;\n"
      " filtered: against the block the node's decomposition received; input: against the\n"
      " record's samples at the same index; delayed: against them {} samples earlier, the\n"
      " delay of the node's two linear-phase filters, which the filtered block follows)\n",
      record.delay);
  return out;
}

// signals adds the sample arrays and withBlocks the list of blocks; the figures of the whole
// record are written regardless. The plain json type sorts its keys by name, so the order of the
// assignments has no effect on the output.
nlohmann::json toJson(const evaluation::Record& record, bool signals, bool withBlocks) {
  nlohmann::json j;
  j["record"] = record.name;
  j["format"] = record.format;
  j["channel"] = record.channel;
  j["samples"] = record.length;
  j["first_sample"] = record.firstSample;
  j["bits_per_sample"] = record.bitsPerSample;
  j["missing"] = {{"text", missingText(record)},
                  {"samples", record.missing},
                  {"too_short", rangesJson(record.tooShort, record.firstSample)}};
  j["segments"] = rangesJson(record.segments, record.firstSample);
  j["frequency_hz"] = record.frequencyHz;
  j["units"] = record.units;
  j["hop"] = record.hop;
  j["filter_delay"] = record.delay;
  j["node"] = record.node;
  // These ranges count within a block and so take no offset, unlike the others in this object,
  // which are moved to the file's numbering by firstSample.
  j["recoverable_span"] = {{"text", spanText()},
                           {"ranges", rangesJson(reconstruct::recoverableSpan().ranges)}};
  std::size_t lost = 0;
  lost = evaluation::unrecoveredSamples(record);
  j["unrecovered"] = {{"text", unrecoveredText(record)},
                      {"samples", lost},
                      {"ranges", rangesJson(record.unrecovered, record.firstSample)}};
  j["stitching"] = stitchingText;
  nlohmann::json blocks = nlohmann::json::array();
  for (std::size_t b = 0; withBlocks && b < record.blocks.size(); ++b) {
    const auto& block = record.blocks[b];
    nlohmann::json one = {{"index", b + 1},
                          {"start", record.firstSample + block.start},
                          {"costs", costsJson(block.costs)},
                          {"thresholds", block.thresholds},
                          {"coding", blockErrorJson(block.coding)},
                          {"total", blockErrorJson(block.total)},
                          {"total_aligned", blockErrorJson(block.totalAligned)},
                          {"filters", blockErrorJson(block.filtering)}};
    // A block may have been kept without its signals, so asking for them is not enough. An empty
    // input is taken to mean that the other three arrays are absent too, and the keys are then
    // left out.
    if (signals && !block.input.empty()) {
      one["input"] = block.input;
      one["filtered"] = block.filtered;
      one["coefficients"] = block.coefficients;
      one["rebuilt"] = block.rebuilt;
    }
    // Moved rather than copied, as the object may carry four whole arrays.
    blocks.push_back(std::move(one));
  }
  if (withBlocks) j["blocks"] = std::move(blocks);
  j["whole_record"] = {{"costs", costsJson(record.costs)},
                       {"coding", blockErrorJson(record.coding)},
                       {"total", blockErrorJson(record.total)},
                       {"total_aligned", blockErrorJson(record.totalAligned)},
                       {"filters", blockErrorJson(record.filtering)},
                       {"row", recordRow(record)}};
  if (record.beats) {
    // Sample numbers here count from the run's first sample (add first_sample for the file's).
    j["beats"] = beats::toJson(*record.beats, record.frequencyHz);
    j["beats"]["warm_up_samples"] = record.warmUp;
    // The input samples whose beats are scored (from scored_from_sample on), so a reader
    // can recompute the scores from the lists.
    std::vector<bool> scored(record.beats->unrecovered.size());
    // The stored flags mark samples set apart, so they are inverted to mark the ones that count.
    // The ranges made from them take no offset, in keeping with the beat lists beside them.
    for (std::size_t i = 0; i < scored.size(); ++i) scored[i] = !record.beats->unrecovered[i];
    j["beats"]["scored_ranges"] = rangesJson(runsOf(scored));
    j["beats"]["definitions"] = beatsDefinition;
  }
  if (signals && !record.samples.empty()) {
    // The arrays are stored without number(), so a NaN in a gap is written by the library as null.
    // This differs from the figures, where NaN becomes a string.
    j["input"] = record.samples;
    j["filtered"] = record.filtered;
    j["rebuilt"] = record.rebuilt;
  }
  return j;
}

// Gives the two figures as plain doubles, by the same steps as rowJson(), for callers that want no
// JSON. Both depend on the resolution, so an unknown one leaves the ratio NaN.
BitsFigures bitsFigures(const evaluation::Record& record) {
  const double cr = crOf(originalBitsOf(record), record.costs.replyBytes);
  return {cr, evaluation::qualityScore(cr, record.coding.span.prd)};
}

// Lays out one record as it will stand inside the "records" list of the summary. List items sit
// two levels deep at two spaces each, so every line gains four: a key at 2 spaces moves to 6.
// There is no line break at the end, which leaves writeSummaryJson() free to add a comma or the
// closing bracket.
std::string nestedRecordText(const nlohmann::json& record) {
  // A string's line breaks are escaped, so every '\n' here is the layout's.
  const std::string text = record.dump(2);
  std::string nested;
  nested.reserve(text.size() + text.size() / 8);
  nested = "    ";
  for (const char c : text) {
    nested += c;
    if (c == '\n') nested += "    ";
  }
  return nested;
}

// Streams the prepared texts of nestedRecordText() into the summary, so the full document is not
// built in memory. The strings in records are emptied on the way, and the caller cannot use them
// again.
void writeSummaryJson(std::FILE* out, nlohmann::json summary, std::vector<std::string>& records) {
  // The summary with an empty list where the texts go: a first-level key is there once.
  summary["records"] = nlohmann::json::array();
  const std::string text = summary.dump(2);
  // The line break and exactly two spaces tie the match to a first-level key, as deeper ones are
  // indented further. This relies on the indent of 2 passed to dump(), and a change there would
  // end in the exception below.
  const std::string slot = "\n  \"records\": []";
  const std::size_t at = text.find(slot);
  if (at == std::string::npos) throw std::logic_error("evaluate: no records list in the summary");
  // The slot ends in "[]", so stepping back 2 from its end lands on the opening bracket. If
  // "records" is the first key, at is 1 and the slot is 16 long, giving 15, the index of the
  // bracket.
  const std::size_t open = at + slot.size() - 2;  // the "[]"
  std::fwrite(text.data(), 1, open, out);
  if (records.empty()) std::fputs("[]", out);
  for (std::size_t k = 0; k < records.size(); ++k) {
    std::fputs(k == 0 ? "[\n" : ",\n", out);
    std::fwrite(records[k].data(), 1, records[k].size(), out);
    // Swapping with a temporary hands the buffer over to be freed at once; clear() would usually
    // keep the memory. With long signals, this lowers the memory in use as the writing goes on.
    std::string().swap(records[k]);
    if (k + 1 == records.size()) std::fputs("\n  ]", out);
  }
  // Continues after the two characters of the empty list, which the text written above has
  // replaced.
  std::fwrite(text.data() + open + 2, 1, text.size() - open - 2, out);
  std::fputc('\n', out);
}

// The blocks come first and the record last. Both kinds of row are built by rowJson(), which is
// what allows them to share one header.
bool writeCsv(const std::string& path, const evaluation::Record& record, std::string& error) {
  std::vector<nlohmann::ordered_json> rows;
  for (std::size_t b = 0; b < record.blocks.size(); ++b) rows.push_back(blockRow(record, b));
  rows.push_back(recordRow(record));
  return writeRows(path, recordComments(record), rows, error);
}

// Stores the finished row for display and, beside it, a Part with the sums and counts behind it.
// totals() needs these because ratios and rounded text cannot be pooled. The signals are not kept,
// so the record itself need not outlive the call.
void Summary::add(const evaluation::Record& record) {
  rows_.push_back(recordRow(record));
  ++records_;
  Part p;
  p.coding = record.coding.span;
  p.delayed = record.totalAligned.span;
  p.filtering = record.filtering.span;
  p.codingAligned = record.codingAligned;
  p.costs = record.costs;
  // NaN for an unknown resolution is kept on purpose: it turns the bit sum in totals(), and with
  // it the pooled CR and QS, into NaN rather than into a figure based on some of the records.
  p.bits = originalBitsOf(record);
  p.samples = record.length;
  p.missing = record.missing;
  p.skipped = evaluation::skippedSamples(record);
  p.unrecovered = evaluation::unrecoveredSamples(record);
  p.blocks = record.blocks.size();
  if (const std::optional<BeatRow> b = beatRow(record)) {
    p.beats = true;
    p.beatsInput = b->input;
    p.beatsRebuild = b->rebuild;
    p.beatsLost = b->lost;
    p.beatsAdded = b->added;
    p.beatsApart = b->apart;
    p.rr = b->rr;
  }
  parts_.push_back(p);
}

// Block rows are kept apart from the record rows and do not enter totals(), so no sample is
// counted twice. A caller that wants both has to call add() as well.
void Summary::addBlocks(const evaluation::Record& record) {
  for (std::size_t b = 0; b < record.blocks.size(); ++b) blockRows_.push_back(blockRow(record, b));
}

// Pools sums and forms the ratios afterwards. Records of 1000 bits in 50 bytes and 9000 bits in
// 100 bytes have ratios 2.5 and 11.25; together they give 10000 / 1200 = 8.33, not the mean 6.88.
// It works from the stored parts on each call and changes nothing, so records may be added in
// between.
nlohmann::ordered_json Summary::totals() const {
  // An empty record that lends its name to the row. Its rate, units and resolution mean nothing
  // here and are replaced at the end.
  evaluation::Record all;
  all.name = fmt::format("{} run{}", records_, records_ == 1 ? "" : "s");
  std::vector<figures::Error> coding;
  std::vector<figures::Error> delayed;
  std::vector<figures::Error> filtering;
  double filtersError = 0;
  double codingAlignedError = 0;
  std::vector<evaluation::Block> costs;
  double bits = 0;
  std::size_t samples = 0;
  std::size_t missing = 0;
  std::size_t skipped = 0;
  std::size_t unrecovered = 0;
  std::size_t blocks = 0;
  std::optional<BeatRow> beatSum;
  for (const Part& p : parts_) {
    if (p.beats) {
      // The sum comes into being with the first record that has beats. If none has, it stays empty
      // and the beat columns are null, not zero.
      if (!beatSum) beatSum.emplace();
      *beatSum +=
          BeatRow{p.beatsInput, p.beatsRebuild, p.beatsLost, p.beatsAdded, p.beatsApart, p.rr};
    }
    coding.push_back(p.coding);
    delayed.push_back(p.delayed);
    filtering.push_back(p.filtering);
    filtersError += p.filtering.errorSum;
    codingAlignedError += p.codingAligned.errorSum;
    // sumCosts() takes blocks, so each record's costs are wrapped in an otherwise unused one.
    evaluation::Block b;
    b.costs = p.costs;
    costs.push_back(b);
    bits += p.bits;
    samples += p.samples;
    missing += p.missing;
    skipped += p.skipped;
    unrecovered += p.unrecovered;
    blocks += p.blocks;
  }
  const figures::Costs summed = costs.empty() ? figures::Costs{} : sumCosts(costs);
  nlohmann::ordered_json j = rowJson(
      all, "totals", 0, 0, blocks, summed, bits, figures::combine(coding),
      figures::combine(delayed), figures::combine(filtering),
      shareOf(filtersError, codingAlignedError), samples, missing, skipped, unrecovered, beatSum);
  // The rate, units and resolution of the runs where they all share one; none else.
  for (const char* key : {"rate_hz", "units", "bits"}) {
    // The test for rows comes first, because front() on an empty list is undefined. Two unknown
    // values are both null and compare equal, so the shared result is then null too.
    const bool shared =
        !rows_.empty() && std::all_of(rows_.begin(), rows_.end(), [&](const auto& row) {
          return row[key] == rows_.front()[key];
        });
    // The key is already in the row, so assigning to it keeps its place, and the totals stay in
    // line with the CSV columns.
    j[key] = shared ? rows_.front()[key] : nlohmann::ordered_json();
  }
  return j;
}

// Collects the distinct units in order of first appearance; an empty one is listed as "unknown"
// and counts as different from any named unit. Rows in mV, mV and uV give two entries and a
// warning, while a single shared unit gives an empty string.
std::string Summary::unitsWarning() const {
  std::vector<std::string> units;
  for (const auto& row : rows_) {
    const std::string u = row["units"].get<std::string>();
    const std::string shown = u.empty() ? "unknown" : u;
    if (std::find(units.begin(), units.end(), shown) == units.end()) units.push_back(shown);
  }
  if (units.size() < 2) return "";
  // Scaling one record's units by c scales its squared sums by c^2, so the pooled ratios
  // move although each record's own do not.
  return fmt::format(
      "the records are in different units ({}): the totals' PRD, PRDN, SNR, QS and "
      "filters_share pool squared errors and energies over records, so each record weighs "
      "by its units' scale squared (one in uV a million times one in mV), and the totals' "
      "largest error compares values in different units; each record's own figures, CR and "
      "the byte counts are unit-free",
      fmt::join(units, ", "));
}

// The totals go into a copy of the rows, so that printing the table does not leave a totals row
// behind to be pooled or printed again.
std::string Summary::table() const {
  std::vector<nlohmann::ordered_json> rows = rows_;
  rows.push_back(totals());
  return rowsTable(rows) + "(" + rowsDefinition + ")\n(" + beatsDefinition + ")\n";
}

// Holds no "records" key; writeSummaryJson() puts that in. "block_rows" appears only after
// addBlocks() has supplied some. The rows lose their column order here, since the plain json type
// sorts their keys.
nlohmann::json Summary::toJson() const {
  nlohmann::json j;
  j["definitions"] = rowsDefinition;
  j["beats_definitions"] = beatsDefinition;
  j["rows"] = rows_;
  if (!blockRows_.empty()) j["block_rows"] = blockRows_;
  j["totals"] = totals();
  return j;
}

// Writes block rows, then record rows, then the totals. The "row" column tells them apart by a
// block number, "record" or "totals", so a program that sums a column has to pick one kind first.
bool Summary::writeCsv(const std::string& path, std::string& error) const {
  std::vector<nlohmann::ordered_json> rows = blockRows_;
  rows.insert(rows.end(), rows_.begin(), rows_.end());
  rows.push_back(totals());
  return writeRows(
      path, {fmt::format("recoverable span: {}", spanText()), rowsDefinition, beatsDefinition},
      rows, error);
}

}  // namespace evaluate
