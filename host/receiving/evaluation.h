// What one evaluation of a record found: per block the signals, coefficients and
// figures, and the stitched reconstruction of the whole record. Filled by evaluate(),
// read by the figures table, the plots and the HTML report.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "assessment.h"
#include "figures.h"
#include "sample_range.h"
#include "wt.h"

namespace evaluation {

/// Indices count from 0 at samples[0]; reports add Record::firstSample to give the
/// sample's number in the file (also from 0).
struct Block {
  std::size_t start = 0;  ///< index of its first sample in the record
  /// The signals (1024 each) are empty when the run did not keep them (a database run
  /// keeps only the block the plot shows).
  std::vector<double> input;                  ///< the record's samples (1024)
  std::vector<double> filtered;               ///< what the node's wt() received (1024)
  std::vector<double> coefficients;           ///< decoded from the reply, reply order (1024)
  std::array<double, wtLevels> thresholds{};  ///< level 1 first, the node's own
  std::vector<double> rebuilt;                ///< the reconstruction of `filtered` (1024)
  figures::BlockError coding;                 ///< rebuilt against filtered
  figures::BlockError total;                  ///< rebuilt against input
  /// Rebuilt against the record's input `delay` samples earlier, the input the filtered
  /// block follows; its first block's first `delay` samples have none and are left out.
  figures::BlockError totalAligned;
  /// The filtered block against the input `delay` samples earlier: what the filters
  /// alone change.
  figures::BlockError filtering;
  figures::Costs costs;
};

struct Record {
  std::string name;        ///< the file, for titles
  double frequencyHz = 0;  ///< 0 when unknown: plots then count samples
  std::string units;       ///< of the samples; empty when unknown
  int hop = 1024;
  /// The node's two linear-phase filters delay the signal: filtered[n] follows input[n - delay].
  int delay = 0;
  std::string format;           ///< what the file was read as
  std::string channel;          ///< its name, when the file gives one
  std::string node;             ///< "model" offline, else the port the node is on
  int bitsPerSample = 0;        ///< the stored resolution; 0 when unknown
  std::size_t firstSample = 0;  ///< the file's number (from 0) of samples[0]
  std::size_t length = 0;       ///< samples read (gaps included)
  std::size_t missing = 0;      ///< of them NaN: gaps, skipped
  /// Runs of samples coded: each gap-free run of at least one block.
  std::vector<sample_range::Range> segments;
  /// Gap-free runs shorter than a block: not coded, skipped.
  std::vector<sample_range::Range> tooShort;
  /// The whole record as read (NaN in the gaps); empty when the run did not keep signals.
  std::vector<double> samples;
  std::vector<double> filtered;  ///< stitched like `rebuilt`
  std::vector<double> rebuilt;   ///< stitched: each sample from a block recovering it
  std::vector<sample_range::Range> unrecovered;  ///< samples no block recovers
  std::vector<Block> blocks;
  figures::BlockError coding;  ///< whole record: span = the recovered samples
  figures::BlockError total;
  figures::BlockError totalAligned;  ///< from `delay` samples into each segment on
  figures::BlockError filtering;     ///< filtered against the delayed input, recovered samples
  /// Rebuilt against filtered on the samples `filtering.span` takes (recovered, with a
  /// delayed input): the coding's part of the error beside the filters', over one set.
  figures::Error codingAligned;
  figures::Costs costs;  ///< summed over the blocks (ratio of the sums)
  /// The heartbeats on the input and on the rebuild against the reference beats; none
  /// when the sampling rate is unknown.
  std::optional<beats::Assessment> beats;
  /// Recovered samples stitched from a block's first `delay` filtered samples, which its
  /// filters make from rest: left out of the beat figures, counted apart.
  std::size_t warmUp = 0;
};

/// Samples coded: the segments' lengths.
std::size_t codedSamples(const Record& record);
/// Samples no block recovers.
std::size_t unrecoveredSamples(const Record& record);
/// Samples in gap-free runs shorter than a block: not coded.
std::size_t skippedSamples(const Record& record);
/// Quality score: the compression ratio in bits over PRD in percent.
double qualityScore(double bitsRatio, double prd);

}  // namespace evaluation
