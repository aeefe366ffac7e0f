// sigcomp-host evaluate and decode --reconstruct as a user runs them, offline. The
// figures are recomputed here from the signals the JSON carries, the blocks and the
// stitching from the hop, so none of the tool's own code checks itself.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The recoverable span, the costs and the masks below are all worked out for blocks of this many
// samples. A record must hold at least one block: three samples are refused in the bad-input test.
constexpr std::size_t block = 1024;
// Two linear-phase 101-tap filters: the filtered block follows the input 2 x 50 samples later.
constexpr std::size_t delay = 100;
const std::string ecgSignal = std::string(SIGCOMP_DATA) + "/ecg-208-1.txt";

using tool_runner::Outcome;
using tool_runner::readFile;

// Owns a directory that lives as long as the object. Copying is deleted because the destructor
// removes the directory, and a copy would delete it while the other object still used it.
class Scratch {
 public:
  Scratch() {
    // This has to be a writable array and not a pointer to a literal, because mkdtemp replaces the
    // X's in place. The returned pointer refers to this local array, so the path is copied into
    // `dir_` before it goes out of scope.
    char pattern[] = "/tmp/sigcomp-evaluate-test-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  ~Scratch() { fs::remove_all(dir_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  fs::path operator/(const std::string& name) const { return dir_ / name; }

  // The tool, every run of a scratch directory sharing its runtime directory.
  Outcome run(const std::vector<std::string>& args) const {
    return tool_runner::run(args, "", {"XDG_RUNTIME_DIR=" + (dir_ / "run").string()});
  }

  // A record of `n` samples: the shipped ECG block again and again, each pass shifted
  // and scaled a little so no two blocks are alike.
  std::string record(std::size_t n, const std::string& name) const {
    // Pass 0 is the shipped block unchanged. With 1024 samples in the file, sample 1024 starts
    // pass 1 and is the first value times 1.1 plus 0.05, and sample 2048 starts pass 2 with factor
    // 1.2 and shift 0.1.
    std::vector<double> ecg;
    std::ifstream in(ecgSignal);
    for (double v = 0; in >> v;) ecg.push_back(v);
    // The stream prints six significant digits by default, so the file holds rounded values.
    // Callers that need the exact signal have to read the file back, as the cut test does, and not
    // repeat this formula.
    std::ostringstream text;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t pass = i / ecg.size();
      text << ecg[i % ecg.size()] * (1.0 + 0.1 * static_cast<double>(pass)) +
                  0.05 * static_cast<double>(pass)
           << "\n";
    }
    const fs::path path = dir_ / name;
    // The stream is a temporary, closed and flushed at the end of this statement, so the tool
    // finds the complete file when it opens the returned path. The same idiom writes the other
    // one-line fixtures below.
    std::ofstream(path) << text.str();
    return path.string();
  }

 private:
  fs::path dir_;
};

// `prd` and `prdn` are percentages, `snr` is in decibels, and `largest` is in the signal's own
// units, which is why it alone is compared with an absolute tolerance.
struct Figures {
  double prd, prdn, snr, largest;
};

// The definitions as --help states them, over the samples marked in `on`.
Figures figuresOf(const std::vector<double>& x, const std::vector<double>& y,
                  const std::vector<bool>& on) {
  // `x`, `y` and `on` must be equally long, and `on` must mark at least one sample, since the mean
  // divides by this count. The marked `x` may not be constant either, or `centred` is zero and
  // PRDN has no finite value.
  double n = 0;
  double sum = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (on[i]) {
      n += 1;
      sum += x[i];
    }
  }
  // The mean is taken over the marked samples alone, so the PRDN and SNR of a span are centred on
  // that span and not on the whole block. That needs a first pass before the deviations can be
  // summed.
  const double mean = sum / n;
  double energy = 0;
  double centred = 0;
  double error = 0;
  double largest = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!on[i]) continue;
    energy += x[i] * x[i];
    centred += (x[i] - mean) * (x[i] - mean);
    error += (x[i] - y[i]) * (x[i] - y[i]);
    largest = std::max(largest, std::fabs(x[i] - y[i]));
  }
  // For x = {1, 3} and y = {1, 2}, all marked, energy is 10, the mean 2, centred 2 and error 1.
  // That gives a PRD of 31.6, a PRDN of 70.7, an SNR of 3.01 dB and a largest error of 1.
  return {100 * std::sqrt(error / energy), 100 * std::sqrt(error / centred),
          10 * std::log10(centred / error), largest};
}

void expectFigures(const json& reported, const std::vector<double>& x, const std::vector<double>& y,
                   const std::vector<bool>& on, const std::string& where) {
  // The first three tolerances scale with the expected value, leaving room for sums added up in
  // another order. The sample count is compared exactly, so a tool that used a slightly different
  // mask fails here even if its figures come out close.
  const Figures f = figuresOf(x, y, on);
  EXPECT_EQ(reported["samples"].get<std::size_t>(),
            static_cast<std::size_t>(std::count(on.begin(), on.end(), true)))
      << where;
  EXPECT_NEAR(reported["prd"].get<double>(), f.prd, 1e-9 * f.prd) << where;
  EXPECT_NEAR(reported["prdn"].get<double>(), f.prdn, 1e-9 * f.prdn) << where;
  EXPECT_NEAR(reported["snr_db"].get<double>(), f.snr, 1e-9 * std::fabs(f.snr)) << where;
  EXPECT_NEAR(reported["largest"].get<double>(), f.largest, 1e-12) << where;
}

// A null in the array makes the conversion throw, and NaN is written as null. Use this on signals
// without gaps; the gap test below reads single elements instead.
std::vector<double> values(const json& j) {
  return j.get<std::vector<double>>();
}

// Both ends of a range are inclusive: first 0 and last 918 mark 919 samples. `last` must be below
// `length`, as the writes into the mask are not bounds-checked.
std::vector<bool> spanMask(const json& ranges, std::size_t length) {
  std::vector<bool> on(length, false);
  for (const auto& r : ranges)
    for (auto i = r["first"].get<std::size_t>(); i <= r["last"].get<std::size_t>(); ++i)
      on[i] = true;
  return on;
}

// The starts are multiples of the hop for as long as a full block fits, then one block aligned to
// the end if samples remain. For 2600 samples at hop 600, a block at 1800 would end at 2824, so
// the last one starts at 2600 - 1024 = 1576.
struct Cut {
  std::size_t samples;
  int hop;
  std::vector<std::size_t> starts;  // worked out by hand
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// `Cut`. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Cut& cut, std::ostream* out) {
  *out << cut.samples << " samples at hop " << cut.hop;
}

// Each cut a test of its own: every run of the tool works out the span afresh, which
// takes a while in the sanitizer build.
class EvaluateCut : public testing::TestWithParam<Cut> {};

// The tool's JSON supplies the signals, and the test derives the rest from them: first which block
// each sample comes from, then the figures per block, then those of the record. The last checks
// look for the same span in standard error and the CSV.
TEST_P(EvaluateCut, BlocksStitchingAndFiguresAgreeWithAnIndependentComputation) {
  const Cut& cut = GetParam();
  const Scratch scratch;
  {
    const std::string where =
        std::to_string(cut.samples) + " samples, hop " + std::to_string(cut.hop);
    const std::string path = scratch.record(cut.samples, "record.txt");
    const fs::path csv = scratch / "figures.csv";
    const Outcome o = scratch.run(
        {"evaluate", path, "--hop", std::to_string(cut.hop), "--json", "--csv", csv.string()});
    // Stops here on failure because the output would then not be JSON, and parsing it would throw
    // and hide the tool's own message.
    ASSERT_EQ(o.status, 0) << where << "\n" << o.err;
    const json j = json::parse(o.out);
    const std::string spanText = j["recoverable_span"]["text"];
    EXPECT_EQ(spanText, "samples 0..918 of each 1024-sample block") << where;
    const std::vector<bool> span = spanMask(j["recoverable_span"]["ranges"], block);

    std::vector<std::size_t> starts;
    for (const auto& b : j["blocks"]) starts.push_back(b["start"]);
    // This has to be an ASSERT: the loops below use the starts as offsets into vectors of
    // `cut.samples` elements, and the hand-worked starts are known to leave room for a whole
    // block.
    ASSERT_EQ(starts, cut.starts) << where;

    // Each sample from the earliest block whose span holds it.
    const std::vector<double> samples = [&] {
      std::vector<double> s;
      std::ifstream in(path);
      for (double v = 0; in >> v;) s.push_back(v);
      return s;
    }();
    // -1 means that no block's span holds the sample. Blocks are visited in order and a filled
    // entry is kept, so the earliest wins: at hop 600, sample 700 comes from block 0 although
    // block 1 also covers it, while sample 1000, past 918, comes from block 1 at offset 400.
    std::vector<int> from(cut.samples, -1);
    for (std::size_t b = 0; b < starts.size(); ++b)
      for (std::size_t i = 0; i < block; ++i)
        if (span[i] && from[starts[b] + i] < 0) from[starts[b] + i] = static_cast<int>(b);
    std::vector<bool> recovered(cut.samples);
    // For 3000 samples at hop 1000 the spans cover 0..918, 1000..1918 and 1976..2894. Lost are 81
    // samples, then 57, then the last 105, so 243 in total.
    std::size_t lost = 0;
    for (std::size_t at = 0; at < cut.samples; ++at) {
      recovered[at] = from[at] >= 0;
      lost += recovered[at] ? 0 : 1;
    }
    const std::vector<double> rebuilt = values(j["rebuilt"]);
    const std::vector<double> filtered = values(j["filtered"]);
    // Stitching must copy a block's values and not blend overlapping blocks, so the comparison is
    // exact. ASSERT ends the test at the first mismatch and avoids a message for each of the
    // samples after it.
    for (std::size_t at = 0; at < cut.samples; ++at) {
      if (!recovered[at]) continue;
      const json& b = j["blocks"][static_cast<std::size_t>(from[at])];
      const std::size_t i = at - b["start"].get<std::size_t>();
      ASSERT_EQ(rebuilt[at], b["rebuilt"][i].get<double>()) << where << ", sample " << at;
      ASSERT_EQ(filtered[at], b["filtered"][i].get<double>()) << where << ", sample " << at;
    }
    // The reported ranges are turned back into a mask before comparing, so the check is on which
    // samples are listed and does not depend on how they are split into ranges.
    std::vector<bool> unrecovered(cut.samples);
    for (std::size_t at = 0; at < cut.samples; ++at) unrecovered[at] = !recovered[at];
    EXPECT_EQ(spanMask(j["unrecovered"]["ranges"], cut.samples), unrecovered) << where;
    EXPECT_EQ(j["unrecovered"]["samples"].get<std::size_t>(), lost) << where;

    // Per block and for the record, on the span and on everything.
    std::size_t requestBytes = 0;
    std::size_t replyBytes = 0;
    for (std::size_t b = 0; b < starts.size(); ++b) {
      const json& jb = j["blocks"][b];
      const std::string at = where + ", block " + std::to_string(b + 1);
      const std::vector<double> input = values(jb["input"]);
      // Ties the JSON's input to the file on disk. Without this the figures below could agree with
      // each other while describing the wrong stretch of the record.
      ASSERT_TRUE(std::equal(input.begin(), input.end(), samples.begin() + starts[b])) << at;
      const std::vector<double> out = values(jb["rebuilt"]);
      const std::vector<double> filter = values(jb["filtered"]);
      const std::vector<bool> all(block, true);
      expectFigures(jb["coding"]["span"], filter, out, span, at + " coding span");
      expectFigures(jb["coding"]["whole"], filter, out, all, at + " coding whole");
      expectFigures(jb["total"]["span"], input, out, span, at + " total span");
      expectFigures(jb["total"]["whole"], input, out, all, at + " total whole");
      // The output is compared with the input `delay` samples earlier. That sample may lie before
      // the block: at start 600, offset 0 pairs with record sample 500. At start 0 the first 100
      // offsets have no partner and leave both masks, so the span figures count 819 samples and
      // not 919.
      std::vector<double> earlier(block, 0.0);
      std::vector<bool> spanEarlier = span;
      std::vector<bool> allEarlier = all;
      for (std::size_t i = 0; i < block; ++i) {
        if (starts[b] + i >= delay) {
          earlier[i] = samples[starts[b] + i - delay];
        } else {
          spanEarlier[i] = allEarlier[i] = false;
        }
      }
      expectFigures(jb["total_aligned"]["span"], earlier, out, spanEarlier, at + " delayed span");
      expectFigures(jb["total_aligned"]["whole"], earlier, out, allEarlier, at + " delayed whole");

      const json& c = jb["costs"];
      const std::vector<double> coefficients = values(jb["coefficients"]);
      // From here to the end of the loop body this name hides the function `values()`, so calls to
      // that function have to come before this line, as the one for the coefficients does.
      const int values = c["values_sent"];
      // The request size depends on the block length alone and is 9220 bytes for each block. The
      // reply grows with the number of values sent: 100 values make 16 x 102 = 1632 bytes.
      EXPECT_EQ(c["request_bytes"].get<std::size_t>(), 4 + 9 * block) << at;
      EXPECT_EQ(c["reply_bytes"].get<std::size_t>(), 16 * static_cast<std::size_t>(values + 2))
          << at;
      // Counts coefficients that are exactly zero, with no tolerance, in `count` entries from
      // `first`. The two calls below check the first 512 coefficients and the last 64; the levels
      // between them are not compared here.
      const auto zerosIn = [&](std::size_t first, std::size_t count) {
        return std::count(coefficients.begin() + static_cast<std::ptrdiff_t>(first),
                          coefficients.begin() + static_cast<std::ptrdiff_t>(first + count), 0.0);
      };
      EXPECT_EQ(c["zeros"]["d1"].get<long>(), zerosIn(0, 512)) << at;
      EXPECT_EQ(c["zeros"]["a4"].get<long>(), zerosIn(960, 64)) << at;
      requestBytes += c["request_bytes"].get<std::size_t>();
      replyBytes += c["reply_bytes"].get<std::size_t>();
    }
    const json& whole = j["whole_record"];
    const std::vector<bool> everything(cut.samples, true);
    expectFigures(whole["coding"]["span"], filtered, rebuilt, recovered, where + " record coding");
    expectFigures(whole["total"]["span"], samples, rebuilt, recovered, where + " record total");
    expectFigures(whole["total"]["whole"], samples, rebuilt, everything, where + " record all");
    // The same shift on the whole record. Here the first 100 samples of the record drop out once,
    // whereas a block starting later than that loses none of its own.
    std::vector<double> earlier(cut.samples, 0.0);
    std::vector<bool> recoveredEarlier = recovered;
    std::vector<bool> allEarlier = everything;
    for (std::size_t at = 0; at < cut.samples; ++at) {
      if (at >= delay) {
        earlier[at] = samples[at - delay];
      } else {
        recoveredEarlier[at] = allEarlier[at] = false;
      }
    }
    expectFigures(whole["total_aligned"]["span"], earlier, rebuilt, recoveredEarlier,
                  where + " record delayed");
    expectFigures(whole["total_aligned"]["whole"], earlier, rebuilt, allEarlier,
                  where + " record delayed all");
    EXPECT_EQ(j["filter_delay"].get<std::size_t>(), delay) << where;
    EXPECT_EQ(whole["costs"]["request_bytes"].get<std::size_t>(), requestBytes) << where;
    // The record's ratio is the summed request bytes over the summed reply bytes. Averaging the
    // blocks' ratios would give another number as soon as their replies differ in size.
    EXPECT_DOUBLE_EQ(whole["costs"]["ratio"].get<double>(),
                     static_cast<double>(requestBytes) / static_cast<double>(replyBytes))
        << where;

    // Every report says what is recovered.
    EXPECT_NE(o.err.find("recoverable span: " + spanText), std::string::npos) << where;
    EXPECT_NE(o.err.find("unrecovered: " + j["unrecovered"]["text"].get<std::string>()),
              std::string::npos)
        << where;
    const std::string rows = readFile(csv);
    EXPECT_NE(rows.find("# recoverable span: " + spanText), std::string::npos) << where;
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), static_cast<long>(starts.size()) + 8)
        << where << ": six '#' lines, the header, the blocks and the record";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, EvaluateCut,
    testing::Values(Cut{1024, 1024, {0}},
                    Cut{1025, 1024, {0, 1}},     // one sample left: a block aligned to the end
                    Cut{2048, 1024, {0, 1024}},  // no tail
                    Cut{2600, 600, {0, 600, 1200, 1576}},  // hop shorter than the span
                    Cut{3000, 1000, {0, 1000, 1976}}),     // hop longer than the span: gaps
    [](const testing::TestParamInfo<Cut>& param) {
      // GoogleTest accepts only letters, digits and underscores in these names and needs them to
      // be unique, hence "2600SamplesHop600" with no spaces. A new cut must differ from the others
      // in its samples or its hop.
      return std::to_string(param.param.samples) + "SamplesHop" + std::to_string(param.param.hop);
    });

TEST(Evaluate, TextTableAndHelpStateTheSpan) {
  const Scratch scratch;
  const Outcome text = scratch.run({"evaluate", ecgSignal});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("recoverable span: samples 0..918 of each 1024-sample block"),
            std::string::npos);
  // A block's span holds 919 samples, which leaves 1024 - 919 = 105, or 10.25 % of the one block
  // this record makes.
  EXPECT_NE(text.out.find("unrecovered: 105 samples of 1024 coded (10.25 %): the last 105 of each "
                          "block"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("record  0..1023"), std::string::npos) << text.out;
  const Outcome help = scratch.run({"evaluate", "--help"});
  EXPECT_EQ(help.status, 0);
  // These are the formulas `figuresOf` implements. If a definition changes, the help text, this
  // list and that function have to change together.
  for (const char* definition :
       {"samples 0..918 of each 1024-sample block", "PRD  = 100 sqrt(sum (x-y)^2 / sum x^2)",
        "PRDN = 100 sqrt(sum (x-y)^2 / sum (x-mean(x))^2)",
        "SNR  = 10 log10(sum (x-mean(x))^2 / sum (x-y)^2)", "largest error = max |x-y|",
        "ratio = request bytes / reply bytes", "zeros per level"})
    EXPECT_NE(help.out.find(definition), std::string::npos) << definition;
}

TEST(Evaluate, PlotAndReportAreWritten) {
  const Scratch scratch;
  const std::string png = (scratch / "ecg.png").string();
  const std::string report = (scratch / "report").string();
  const Outcome o = scratch.run({"evaluate", ecgSignal, "--plot", png, "--report", report});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("plot: " + png), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("report: " + report), std::string::npos) << o.err;
  const std::string picture = readFile(png);
  // Taking a substring past the end would throw, so the size is checked first. A PNG opens with an
  // 8-byte signature, then a 4-byte chunk length and the chunk type at offset 12; the width and
  // height that follow end at byte 24.
  ASSERT_GE(picture.size(), 24U);
  EXPECT_EQ(picture.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(picture.substr(12, 4), "IHDR");
  const std::string page = readFile(fs::path(report) / "index.html");
  EXPECT_NE(page.find("ecg-208-1.txt"), std::string::npos);
  EXPECT_NE(page.find("<img src=\"plot.svg\""), std::string::npos);
  EXPECT_NE(page.find("vs input 100 samples earlier"), std::string::npos);
  EXPECT_NE(readFile(fs::path(report) / "plot.svg").find("<svg"), std::string::npos);
}

// Takes the long way round: `request` writes the block's request, `model` answers it, and `decode`
// rebuilds the signal from that reply. The result must equal what `evaluate` reports for the same
// samples in one step.
TEST(Decode, ReconstructIsTheBlockEvaluateRebuilds) {
  const Scratch scratch;
  const Outcome request = scratch.run({"request", ecgSignal});
  ASSERT_EQ(request.status, 0) << request.err;
  std::ofstream(scratch / "request.bin", std::ios::binary) << request.out;
  const std::string replyPath = (scratch / "reply.bin").string();
  // The shell is used for its redirections, so request and reply pass through files as raw bytes.
  // The single quotes keep paths containing spaces in one piece.
  ASSERT_EQ(std::system(("'" + std::string(SIGCOMP_HOST) + "' model <'" +
                         (scratch / "request.bin").string() + "' >'" + replyPath + "'")
                            .c_str()),
            0);

  const Outcome decoded = scratch.run({"decode", "--reconstruct", replyPath});
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  EXPECT_NE(decoded.err.find("samples 0..918 of each 1024-sample block"), std::string::npos);
  std::vector<double> lines;
  std::istringstream in(decoded.out);
  for (double v = 0; in >> v;) lines.push_back(v);

  const Outcome evaluated = scratch.run({"evaluate", ecgSignal, "--json"});
  ASSERT_EQ(evaluated.status, 0) << evaluated.err;
  // Exact equality, including the length. It holds only if both the plain text and the JSON print
  // enough digits for a double to be read back unchanged, so shortening either output breaks this
  // test.
  EXPECT_EQ(lines, values(json::parse(evaluated.out)["blocks"][0]["rebuilt"]));

  const Outcome asJson = scratch.run({"decode", "--reconstruct", "--json", replyPath});
  ASSERT_EQ(asJson.status, 0) << asJson.err;
  const json j = json::parse(asJson.out);
  EXPECT_EQ(values(j[0]["rebuilt"]), lines);
  EXPECT_EQ(j[0]["recoverable_span"], "samples 0..918 of each 1024-sample block");
}

TEST(Evaluate, BadInputIsAMessageAndAnExitStatus) {
  const Scratch scratch;
  // The fixtures append one line to a valid block, which leaves enough good samples to code. A
  // complaint must therefore come from the appended line or from the options, not from a record
  // that is too short.
  const std::string ecg = readFile(ecgSignal);
  std::ofstream(scratch / "short.txt") << "1\n2\n3\n";
  std::ofstream(scratch / "nan.txt") << ecg << "nan\n";
  // The largest single-precision value is about 3.4e38, so 1e39 is a valid double that becomes
  // infinite when narrowed.
  std::ofstream(scratch / "huge.txt") << ecg << "1e39\n";
  std::ofstream(scratch / "words.txt") << ecg << "ten\n";
  std::ofstream(scratch / "cut.bin") << readFile(ecgSignal).substr(0, 40);
  std::ofstream(scratch / "inexact.txt") << ecg << "1.23456789e-20\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // Each case gives the arguments, the exit status and a part of the message on standard error.
  // Refused `evaluate` runs exit with 1, the undecodable reply with 2, and the last case must
  // succeed and still say something.
  const std::vector<Case> cases = {
      {{"evaluate", (scratch / "none.txt").string()}, 1, "cannot open"},
      {{"evaluate", (scratch / "short.txt").string()},
       1,
       "3 samples (0 missing), no gap-free run of a block of 1024"},
      {{"evaluate", ecgSignal, "--channel", "V5"}, 1, "no column named \"V5\""},
      {{"evaluate", (scratch / "huge.txt").string()}, 1, "sample 1024 is inf in single precision"},
      {{"evaluate", (scratch / "nan.txt").string(), "--from", "1:00"},
       1,
       "\"1:00\" is a time, and the record's sampling rate is unknown"},
      {{"evaluate", ecgSignal, "--from", "s500", "--to", "s400"}, 1, "the window 500..400"},
      {{"evaluate", ecgSignal, "--to", "900"},
       1,
       "\"900\" is a time, and the record's sampling rate is unknown"},
      {{"evaluate", ecgSignal, "--to", "1:x"},
       1,
       "is not a time [[hh:]mm:]ss[.s] nor a sample number sN"},
      {{"evaluate", (scratch / "words.txt").string()}, 1, ":1025: not a number"},
      {{"evaluate", ecgSignal, "--hop", "0"}, 1, "--hop"},
      {{"evaluate", ecgSignal, "--hop", "1025"}, 1, "--hop"},
      {{"evaluate", ecgSignal, "--first-hold", "1"}, 1, "need --port"},
      {{"evaluate", ecgSignal, "--csv", (scratch / "no" / "dir.csv").string()}, 1, "cannot write"},
      // Refused before any block is sent: a node would have run for nothing.
      {{"evaluate", ecgSignal, "--plot", (scratch / "a.jpg").string(), "--port", "tcp:127.0.0.1:1"},
       1,
       "unknown picture type \".jpg\""},
      {{"evaluate", ecgSignal, "--plot", (scratch / "no" / "dir.png").string()}, 1, "cannot write"},
      {{"evaluate", ecgSignal, "--report", (scratch / "short.txt" / "dir").string()},
       1,
       "short.txt is not a directory"},
      {{"evaluate", ecgSignal, "--port", "tcp:127.0.0.1:1"}, 1, "error:"},
      {{"decode", "--reconstruct", (scratch / "cut.bin").string()}, 2, "error:"},
      // Warned, not refused: the node reads the field as the nearest it can hold.
      {{"evaluate", (scratch / "inexact.txt").string()},
       0,
       "sample 1024: 1.23456789e-20 is sent as \"12346e-24\""},
  };
  for (const Case& c : cases) {
    const Outcome o = scratch.run(c.args);
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    EXPECT_EQ(o.status, c.status) << line << "\n" << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << line << "\n" << o.err;
    // This is what the C++ runtime prints when an exception leaves the program uncaught. A bad
    // argument has to end in the tool's own message instead.
    EXPECT_EQ(o.err.find("terminate called"), std::string::npos) << line;
  }
}

}  // namespace

// Missing samples split the record: no block holds one, and the reports count them.
// A window numbers its samples as the file does.
TEST(Evaluate, GapsSplitTheRecordAndWindowsKeepTheFilesNumbers) {
  const Scratch scratch;
  std::vector<double> ecg;
  {
    std::ifstream in(ecgSignal);
    for (double v = 0; in >> v;) ecg.push_back(v);
  }
  {
    // The file's samples are laid out as 0..2047 good, 2048..2057 missing, 2058..3557 good,
    // 3558..3560 missing and 3561..4060 good. The expected ranges below follow from these counts.
    // The inner braces close the stream before the tool reads the file.
    std::ofstream out(scratch / "gaps.txt");
    for (int pass = 0; pass < 2; ++pass)
      for (double v : ecg) out << v << "\n";
    for (int i = 0; i < 10; ++i) out << "nan\n";
    for (std::size_t i = 0; i < 1500; ++i) out << ecg[i % ecg.size()] << "\n";
    for (int i = 0; i < 3; ++i) out << "nan\n";
    for (int i = 0; i < 500; ++i) out << ecg[static_cast<std::size_t>(i)] << "\n";  // too short
  }
  const std::string path = (scratch / "gaps.txt").string();
  const Outcome o = scratch.run({"evaluate", path, "--json"});
  ASSERT_EQ(o.status, 0) << o.err;
  const json j = json::parse(o.out);
  EXPECT_EQ(j["missing"]["samples"], 13);
  EXPECT_EQ(j["segments"], json::parse(R"([{"first":0,"last":2047},{"first":2058,"last":3557}])"));
  EXPECT_EQ(j["missing"]["too_short"], json::parse(R"([{"first":3561,"last":4060}])"));
  std::vector<std::size_t> starts;
  for (const auto& b : j["blocks"]) starts.push_back(b["start"]);
  // No hop is given, and the starts fit one of 919, the length of the span. The first run has
  // blocks at 0 and 919, then one aligned to its end at 2048 - 1024 = 1024. The second has 1500
  // samples, so its second block is the aligned one, at 2058 + 476 = 2534.
  EXPECT_EQ(starts, (std::vector<std::size_t>{0, 919, 1024, 2058, 2534}));
  EXPECT_NE(o.err.find("missing: 13 samples missing (gaps), 500 in 1 gap-free run shorter than a "
                       "block: skipped"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("the last 105 of each coded gap-free run"), std::string::npos) << o.err;
  EXPECT_TRUE(j["input"][2050].is_null());  // JSON has no NaN

  const Outcome w = scratch.run({"evaluate", path, "--from", "s100", "--to", "s2100", "--json"});
  ASSERT_EQ(w.status, 0) << w.err;
  const json jw = json::parse(w.out);
  EXPECT_EQ(jw["first_sample"], 100);
  // The end of the window is exclusive: 2100 - 100 = 2000. The good samples after the gap,
  // 2058..2099, are too few for a block, so one segment remains. The `input` array starts at the
  // window, so its element 0 is the file's sample 100.
  EXPECT_EQ(jw["samples"], 2000);
  EXPECT_EQ(jw["blocks"][0]["start"], 100);
  EXPECT_EQ(jw["input"][0].get<double>(), ecg[100]);
  EXPECT_EQ(jw["segments"], json::parse(R"([{"first":100,"last":2047}])"));
}

// A directory's RECORDS and every channel: one row per record and channel, the same
// rows in the table, the CSV and the JSON, and the totals recomputable from the rows.
TEST(Evaluate, ADatabaseRunHasOneRowPerRecordAndChannel) {
  const Scratch scratch;
  const fs::path db = scratch / "db";
  fs::create_directories(db);
  // Two signals in format 16 at 360 Hz; the second has a run of WFDB's missing mark.
  std::vector<double> ecg;
  {
    std::ifstream in(ecgSignal);
    for (double v = 0; in >> v;) ecg.push_back(v);
  }
  // The header written below carries a checksum for each signal, so the sums are gathered as the
  // samples are written. The missing marks count towards them like any other stored value.
  long long sums[2] = {0, 0};
  {
    std::ofstream dat(db / "100.dat", std::ios::binary);
    for (std::size_t f = 0; f < 4000; ++f) {
      // The header declares 200 units per millivolt, so a value in millivolts is scaled by 200
      // before rounding. The second signal is the first one halved and inverted, which gives the
      // two channels different figures.
      const auto a = static_cast<int16_t>(std::lround(ecg[f % ecg.size()] * 200));
      const auto b = f >= 3000 && f < 3010 ? int16_t{-32768} : static_cast<int16_t>(-a / 2);
      sums[0] += a;
      sums[1] += b;
      // Format 16 stores each sample as two bytes, low byte first, with the signals of one frame
      // next to each other.
      for (int16_t v : {a, b}) dat.put(static_cast<char>(v & 0xff)).put(static_cast<char>(v >> 8));
    }
  }
  // A WFDB checksum is the sum of the samples kept to 16 bits and read as signed: a sum of 40000
  // becomes -25536.
  auto checksum = [](long long sum) { return std::to_string(static_cast<int16_t>(sum & 0xffff)); };
  std::ofstream(db / "100.hea") << "100 2 360 4000\n100.dat 16 200/mV 11 0 0 " + checksum(sums[0]) +
                                       " 0 MLII\n100.dat 16 200/mV 11 0 0 " + checksum(sums[1]) +
                                       " 0 V5\n";
  std::ofstream(db / "RECORDS") << "100\n";
  const fs::path csv = scratch / "rows.csv";
  const Outcome o = scratch.run({"evaluate", db.string(), (db / "100").string(), "--channel", "all",
                                 "--to", "0:10", "--json", "--csv", csv.string()});
  ASSERT_EQ(o.status, 0) << o.err;
  const json j = json::parse(o.out);
  // The directory and the record inside it are both named on the command line, so record 100 is
  // evaluated twice with two channels each, which makes four rows.
  ASSERT_EQ(j["rows"].size(), 4u);
  EXPECT_EQ(j["rows"][0]["channel"], "MLII");
  EXPECT_EQ(j["rows"][1]["channel"], "V5");
  EXPECT_EQ(j["rows"][0]["samples"], 3600);  // ten seconds at 360 Hz
  EXPECT_EQ(j["rows"][0]["bits"], 11);
  EXPECT_FALSE(j["records"][0].contains("input"));
  EXPECT_FALSE(j["records"][0].contains("blocks"));
  // The totals have to come from the summed bits of the rows. A mean of the rows' `cr_bits` would
  // weigh short and long replies alike and fail the check below.
  double bits = 0;
  std::size_t replyBits = 0;
  for (const auto& row : j["rows"]) {
    EXPECT_DOUBLE_EQ(row["cr_bits"].get<double>(),
                     row["original_bits"].get<double>() / row["reply_bits"].get<double>());
    EXPECT_DOUBLE_EQ(row["qs"].get<double>(),
                     row["cr_bits"].get<double>() / row["coding_prd"].get<double>());
    bits += row["original_bits"].get<double>();
    replyBits += row["reply_bits"].get<std::size_t>();
  }
  EXPECT_DOUBLE_EQ(j["totals"]["cr_bits"].get<double>(), bits / static_cast<double>(replyBits));
  EXPECT_EQ(j["totals"]["reply_bits"].get<std::size_t>(), replyBits);
  const std::string rows = readFile(csv);
  EXPECT_NE(rows.find("\nrecord,channel,rate_hz,units,bits,row,"), std::string::npos) << rows;
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 3 + 1 + 4 + 1) << rows;
  // The missing frames are 3000..3009, inside the 3600 samples that the ten-second window keeps.
  // The later run without `--to` must find the same ten in the whole record.
  EXPECT_EQ(j["rows"][1]["missing"], 10);  // WFDB missing marks are gaps
  EXPECT_NE(o.err.find("V5"), std::string::npos) << o.err;
  const Outcome whole = scratch.run({"evaluate", (db / "100").string(), "--channel", "V5"});
  EXPECT_NE(whole.out.find("missing: 10 samples missing (gaps)"), std::string::npos) << whole.out;
}

// The filters' response recomputed here from the taps the tool prints, and the delay
// evaluate's "delayed" figures rest on.
TEST(Filters, ResponseIsTheTapsResponse) {
  const Scratch scratch;
  const Outcome taps = scratch.run({"taps"});
  ASSERT_EQ(taps.status, 0) << taps.err;
  const json t = json::parse(taps.out);
  const fs::path png = scratch / "filters.png";
  const Outcome o = scratch.run({"filters", "--rate", "250", "--json", "--plot", png.string()});
  ASSERT_EQ(o.status, 0) << o.err;
  const json r = json::parse(o.out);
  EXPECT_EQ(r["delay"], delay);
  // The magnitude of the taps' Fourier sum at a frequency in cycles per sample, so hertz must be
  // divided by the sampling rate first: 25 Hz at a rate of 250 is 0.1. At 0 it reduces to the
  // absolute sum of the taps.
  auto gain = [&](const char* stage, double cycles) {
    double re = 0;
    double im = 0;
    const auto h = t[stage].get<std::vector<double>>();
    for (std::size_t k = 0; k < h.size(); ++k) {
      re += h[k] * std::cos(2 * M_PI * cycles * static_cast<double>(k));
      im -= h[k] * std::sin(2 * M_PI * cycles * static_cast<double>(k));
    }
    return std::hypot(re, im);
  };
  for (const auto& p : r["points"]) {
    const double f = p["hz"].get<double>() / 250;
    ASSERT_NEAR(p["stage1"].get<double>(), gain("stage1", f), 1e-9) << f;
    ASSERT_NEAR(p["stage2"].get<double>(), gain("stage2", f), 1e-9) << f;
  }
  // The two stages run one after the other, so their gains multiply.
  EXPECT_NEAR(r["dc_gain"].get<double>(), gain("stage1", 0) * gain("stage2", 0), 1e-12);
  EXPECT_NEAR(r["deepest_hz"].get<double>(), 25, 0.5);  // the band-stop at 0.1 of the rate
  EXPECT_GT(fs::file_size(png), 0u);
  // The rate is missing, zero and not a number in turn. The first entry spells out its type
  // because the loop deduces the element type of the list from it; a bare inner pair of braces has
  // no type of its own.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"filters"},
                                              {"filters", "--rate", "0"},
                                              {"filters", "--rate", "x"}}) {
    const Outcome refused = scratch.run(bad);
    EXPECT_EQ(refused.status, 1) << bad.size();
    EXPECT_NE(refused.err.find("--rate"), std::string::npos) << refused.err;
  }
}

// Totals over records in different units pool squared errors that are not comparable:
// said once on standard error, and only then; the totals' units are left empty.
TEST(Evaluate, TotalsOverMixedUnitsAreWarnedOfOnce) {
  const Scratch scratch;
  // The headers written below name `100.dat` without a directory, so the signal file is copied in
  // beside them.
  fs::copy_file(std::string(SIGCOMP_DATA) + "/mitdb-100/100.dat", scratch / "100.dat");
  // Record 100 in millivolts, and the same in microvolts.
  const std::map<std::string, std::string> gains{{"mV", "200/mV"}, {"uV", "0.2/uV"}};
  for (const auto& [units, gain] : gains)
    std::ofstream(scratch / (units + ".hea"))
        << units << " 2 360 650000\n100.dat 212 " << gain
        << " 11 1024 995 -22131 0 MLII\n100.dat 212 " << gain << " 11 1024 1011 20052 0 V5\n";
  const std::string warning = "warning: the records are in different units (mV, uV)";
  struct Case {
    std::vector<std::string> records;
    bool warned;
  };
  // Naming one record twice still pools two records, but in one unit, so it must stay silent. That
  // shows the warning depends on the units and not on the number of records.
  for (const Case& c : {Case{{"mV", "mV"}, false}, Case{{"mV", "uV"}, true}}) {
    std::vector<std::string> args{"evaluate"};
    for (const std::string& r : c.records) args.push_back((scratch / (r + ".hea")).string());
    for (const char* a : {"--to", "10", "--json"}) args.emplace_back(a);
    const Outcome o = scratch.run(args);
    ASSERT_EQ(o.status, 0) << o.err;
    const std::size_t at = o.err.find(warning);
    EXPECT_EQ(at != std::string::npos, c.warned) << o.err;
    if (c.warned) {
      // The search resumes one character after the first hit, so a second copy of the warning
      // anywhere later in the output is found.
      EXPECT_EQ(o.err.find(warning, at + 1), std::string::npos) << o.err;
    }
    const json j = json::parse(o.out);
    // A default-constructed `json` is null, which is how the empty units of a mixed total appear.
    EXPECT_EQ(j["totals"]["units"], c.warned ? json() : json("mV"));
  }
}
