// The figures of an evaluation for people and programs: the table, JSON, CSV, the
// summary of several records, and the help that defines every figure.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "evaluation.h"

namespace evaluate {

/// The literature's figures of a whole record: CR = the coded samples' stored bits over
/// the replies' bits (8 per byte), QS = CR / the coding PRD on the recovered samples; NaN
/// when the stored resolution is unknown.
struct BitsFigures {
  double cr = 0;
  double qs = 0;
};
BitsFigures bitsFigures(const evaluation::Record& record);

/// The figures table for people: for the whole record, and per block when `blockRows`.
std::string table(const evaluation::Record& record, bool blockRows = true);

/// `signals`: the signals each block and the record kept; without `blocks`, no "blocks"
/// key (a run of many records lists only theirs, and building what is dropped costs).
nlohmann::json toJson(const evaluation::Record& record, bool signals = true, bool blocks = true);

/// A record's JSON as dump(2) writes it inside the summary's "records" list (its lines
/// moved in by that list's depth), so each can be written apart, on the thread that ran it.
std::string nestedRecordText(const nlohmann::json& record);
/// `summary` with its "records" list made of `records` (each nestedRecordText), written
/// to `out` as summary.dump(2) and a newline would write them; each text is freed once
/// written.
void writeSummaryJson(std::FILE* out, nlohmann::json summary, std::vector<std::string>& records);

/// The summary of several records: one line per record and channel and the totals.
class Summary {
 public:
  void add(const evaluation::Record& record);
  std::string table() const;
  nlohmann::json toJson() const;  ///< {definitions, rows, block_rows, totals}, as the CSV rows
  /// '#' lines, a header and one row per record and channel, then "totals".
  bool writeCsv(const std::string& path, std::string& error) const;
  /// The per-block rows of `record` in the same columns, when detail is asked for.
  void addBlocks(const evaluation::Record& record);
  /// Empty, or when the records are in different units, what that does to the totals:
  /// they pool squared errors and energies, so a record weighs by its units' scale.
  std::string unitsWarning() const;

 private:
  // What the totals need of each record: its figures' sums, not its signals.
  struct Part {
    figures::Error coding, delayed, filtering, codingAligned;
    figures::Costs costs;
    double bits = 0;
    std::size_t samples = 0, missing = 0, skipped = 0, unrecovered = 0, blocks = 0;
    bool beats = false;  ///< the record's rate is known, so its beats were scored
    beats::Scores beatsInput, beatsRebuild;
    std::size_t beatsLost = 0, beatsAdded = 0, beatsApart = 0;
    beats::RrError rr;
  };
  nlohmann::ordered_json totals() const;
  std::vector<nlohmann::ordered_json> rows_;
  std::vector<nlohmann::ordered_json> blockRows_;
  std::vector<Part> parts_;
  std::size_t records_ = 0;
};

/// One row of figures per block and one for the record, behind '#' lines that state
/// the span and the unrecovered samples.
bool writeCsv(const std::string& path, const evaluation::Record& record, std::string& error);

/// How the record is cut and stitched and the definitions of the figures, for --help.
std::string figuresHelp();

}  // namespace evaluate
