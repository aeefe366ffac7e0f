// A small evaluation of the shipped ECG block for the tests of what reads one: the
// chain's run list, filtered block and thresholds, rebuilt and stitched.
#pragma once

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain.h"
#include "evaluation.h"
#include "figures.h"
#include "reconstruct.h"
#include "signal_file.h"
#include "wire.h"

namespace fixture {

inline std::vector<double> ecgBlock() {
  const signal_file::Result read =
      signal_file::read(std::string(SIGCOMP_DATA) + "/ecg-208-1.txt", {});
  if (!read.ok) throw std::runtime_error(read.error);
  return read.samples;
}

inline evaluation::Block evaluateBlock(const std::vector<double>& record, std::size_t start) {
  const std::size_t n = reconstruct::blockLength;
  evaluation::Block b;
  b.start = start;
  b.input.assign(record.begin() + static_cast<std::ptrdiff_t>(start),
                 record.begin() + static_cast<std::ptrdiff_t>(start + n));
  std::vector<float> stored;
  for (double s : b.input) stored.push_back(wire::formatSample(s).stored);
  const chain::Block run = chain::run(stored);
  b.filtered.assign(run.filtered.begin(), run.filtered.end());
  std::copy(run.thresholds.begin(), run.thresholds.end(), b.thresholds.begin());
  // The reply as the node would send it, short of its text's rounding.
  wire::Reply reply;
  reply.values = static_cast<int>(run.runList.size());
  for (std::size_t i = 0; i + 1 < run.runList.size(); i += 2) {
    reply.runs.push_back({run.runList[i], static_cast<int>(run.runList[i + 1])});
  }
  reply.coefficients.assign(run.coefficients.begin(), run.coefficients.end());
  reply.bytes = wire::replyLength(reply.values);
  b.coefficients = reply.coefficients;
  b.rebuilt = reconstruct::rebuild(b.coefficients);
  const auto& span = reconstruct::recoverableSpan().ranges;
  b.coding = figures::compareBlock(b.filtered, b.rebuilt, span);
  b.total = figures::compareBlock(b.input, b.rebuilt, span);
  b.costs = figures::costs(n, reply);
  return b;
}

/// `samples` cut into blocks every `hop` samples (its length a block plus hops), each
/// sample taken from the first block that recovers it, else from the last that holds it.
inline evaluation::Record evaluateRecord(const std::vector<double>& samples, int hop) {
  evaluation::Record r;
  r.name = "ecg <fixture> & \"co\".txt";
  r.frequencyHz = 360;
  r.units = "mV";
  r.hop = hop;
  r.samples = samples;
  r.length = samples.size();
  r.segments = {{0, static_cast<int>(samples.size())}};  // no gaps
  r.filtered.assign(samples.size(), 0);
  r.rebuilt.assign(samples.size(), 0);
  std::vector<bool> recovered(samples.size(), false);
  const auto& determined = reconstruct::recoverableSpan().determined;
  for (std::size_t start = 0; start + reconstruct::blockLength <= samples.size();
       start += static_cast<std::size_t>(hop)) {
    evaluation::Block b = evaluateBlock(samples, start);
    for (std::size_t i = 0; i < b.input.size(); ++i) {
      const std::size_t at = start + i;
      if (recovered[at]) continue;
      r.filtered[at] = b.filtered[i];
      r.rebuilt[at] = b.rebuilt[i];
      recovered[at] = determined[i];
    }
    r.blocks.push_back(std::move(b));
  }
  std::vector<sample_range::Range> kept;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    auto& runs = recovered[i] ? kept : r.unrecovered;
    if (!runs.empty() &&
        static_cast<std::size_t>(runs.back().first) + static_cast<std::size_t>(runs.back().count) ==
            i) {
      ++runs.back().count;
    } else {
      runs.push_back({static_cast<int>(i), 1});
    }
  }
  r.coding = figures::compareBlock(r.filtered, r.rebuilt, kept);
  r.total = figures::compareBlock(r.samples, r.rebuilt, kept);
  r.costs.zerosPerLevel.assign(wire::levels.size(), 0);
  for (const auto& b : r.blocks) {
    r.costs.requestBytes += b.costs.requestBytes;
    r.costs.replyBytes += b.costs.replyBytes;
    r.costs.valuesSent += b.costs.valuesSent;
    for (std::size_t l = 0; l < wire::levels.size(); ++l) {
      r.costs.zerosPerLevel[l] += b.costs.zerosPerLevel[l];
    }
  }
  r.costs.samples = static_cast<int>(r.blocks.size()) * wire::coefficientCount;
  r.costs.ratio =
      static_cast<double>(r.costs.requestBytes) / static_cast<double>(r.costs.replyBytes);
  return r;
}

/// The ECG block alone: one block.
inline evaluation::Record oneBlock() {
  return evaluateRecord(ecgBlock(), reconstruct::blockLength);
}

/// The ECG block then the same backwards (no jump at the seam), in blocks every 512
/// samples: overlapping blocks and an unrecovered tail.
inline evaluation::Record overlappingBlocks() {
  std::vector<double> samples = ecgBlock();
  samples.insert(samples.end(), samples.rbegin(), samples.rend());
  return evaluateRecord(samples, 512);
}

/// Ten blocks of the ECG block, forwards and backwards in turn: longer than the
/// picture's window.
inline evaluation::Record longRecord() {
  const std::vector<double> block = ecgBlock();
  std::vector<double> samples;
  for (int i = 0; i < 5; ++i) {
    samples.insert(samples.end(), block.begin(), block.end());
    samples.insert(samples.end(), block.rbegin(), block.rend());
  }
  return evaluateRecord(samples, reconstruct::blockLength);
}

}  // namespace fixture
