// A record read a window at a time against the same record kept whole, and a run of
// several records on many threads against one thread.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "evaluate.h"
#include "evaluation_report.h"
#include "exit_status.h"
#include "figures.h"
#include "huge_pages.h"
#include "record_file.h"

namespace {

namespace fs = std::filesystem;

// A buffer growing from small room through huge pages and shrinking again keeps its values,
// its huge room aligned to the page: a mapping cut wrong loses them or faults.
TEST(HugePages, ABufferKeepsItsValuesThroughEveryKindOfRoom) {
  std::vector<double, evaluate::HugePages<double>> v;
  for (std::size_t i = 0; i < 600000; ++i) v.push_back(static_cast<double>(i));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v.data()) % evaluate::HugePages<double>::page, 0U);
  v.erase(v.begin(), v.begin() + 300000);
  v.shrink_to_fit();
  for (std::size_t i = 0; i < v.size(); ++i)
    ASSERT_EQ(v[i], static_cast<double>(300000 + i)) << "at " << i;
  v.resize(1000);
  v.shrink_to_fit();
  EXPECT_EQ(v.back(), 300999.0);
}

const std::string record100 = std::string(SIGCOMP_DATA) + "/mitdb-100/100.hea";

std::vector<double> channelOf100(const std::string& channel, std::size_t count) {
  record_file::Options read;
  read.channel = channel;
  read.to = count;
  const record_file::Result got = record_file::read(record100, read);
  EXPECT_TRUE(got.ok) << got.error;
  return got.record.samples;
}

// Record 100's start with gaps: a lone missing sample, a run shorter than a block between
// two gaps and a long gap, so there are several segments, each with its own last block.
class Gapped : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / fmt::format("sigcomp-stream-{}", ::getpid());
    fs::create_directories(dir_);
    std::vector<double> a = channelOf100("MLII", 14000);
    std::vector<double> b = channelOf100("V5", 14000);
    for (std::size_t at : {3000UL}) a[at] = b[at] = std::nan("");
    for (std::size_t at = 5000; at < 5010; ++at) a[at] = b[at] = std::nan("");
    for (std::size_t at = 5600; at < 7000; ++at) a[at] = b[at] = std::nan("");
    const std::vector<record_file::WriteSignal> signals{{"MLII", "mV", 360, &a},
                                                        {"V5", "mV", 360, &b}};
    ASSERT_EQ(record_file::writeWfdb(dir_.string(), "gapped", signals), "");
    // A second record, of another length, without gaps.
    a = channelOf100("V5", 9000);
    b = channelOf100("MLII", 9000);
    ASSERT_EQ(record_file::writeWfdb(dir_.string(), "plain", signals), "");
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static std::string path() { return (dir_ / "gapped.hea").string(); }
  static std::string plain() { return (dir_ / "plain.hea").string(); }
  static fs::path dir_;
};
fs::path Gapped::dir_;

evaluation::Record evaluated(evaluate::Options options, const std::string& path,
                             evaluate::Keep keep, std::size_t readBlocks) {
  options.keep = keep;
  options.readBlocks = readBlocks;
  diag::Collector quiet;  // the fixture's samples are not all exact in single precision
  options.reporter = &quiet;
  evaluation::Record record;
  EXPECT_EQ(evaluate::run(options, evaluate::Job{path, "1"}, record), exit_status::done);
  return record;
}

// The runs of `ranges`' samples (record indices) where `keep` holds.
std::vector<sample_range::Range> where(const std::vector<sample_range::Range>& ranges,
                                       const std::function<bool(std::size_t)>& keep) {
  std::vector<sample_range::Range> out;
  for (const auto& r : ranges) {
    for (int i = r.first; i < r.first + r.count; ++i) {
      if (!keep(static_cast<std::size_t>(i))) continue;
      if (!out.empty() && out.back().first + out.back().count == i)
        ++out.back().count;
      else
        out.push_back({i, 1});
    }
  }
  return out;
}

void expectFigures(const figures::Error& got, const figures::Error& want, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(got.samples, want.samples);
  for (auto [g, w] : {std::pair{got.prd, want.prd},
                      {got.prdn, want.prdn},
                      {got.snrDb, want.snrDb},
                      {got.centred, want.centred},
                      {got.energy, want.energy},
                      {got.errorSum, want.errorSum}})
    EXPECT_NEAR(g, w, 1e-12 * std::fabs(w));
  EXPECT_EQ(got.largest, want.largest);
}

// The record's figures from its whole signals in one pass each, as a record kept whole
// is measured: what the running sums must come to.
void expectWholeSignalFigures(const evaluation::Record& r) {
  ASSERT_EQ(r.samples.size(), r.length);
  std::vector<bool> lost(r.length, false);
  for (const auto& u : r.unrecovered)
    for (int i = u.first; i < u.first + u.count; ++i) lost[static_cast<std::size_t>(i)] = true;
  std::vector<double> earlier(r.length, std::nan(""));
  const auto d = static_cast<std::size_t>(r.delay);
  for (const auto& s : r.segments)
    for (auto at = static_cast<std::size_t>(s.first) + d;
         at < static_cast<std::size_t>(s.first) + static_cast<std::size_t>(s.count); ++at)
      earlier[at] = r.samples[at - d];
  const auto span = where(r.segments, [&](std::size_t i) { return !lost[i]; });
  const auto spanEarlier = where(span, [&](std::size_t i) { return !std::isnan(earlier[i]); });
  const auto allEarlier = where(r.segments, [&](std::size_t i) { return !std::isnan(earlier[i]); });
  expectFigures(r.coding.span, figures::compare(r.filtered, r.rebuilt, span), "coding span");
  expectFigures(r.coding.whole, figures::compare(r.filtered, r.rebuilt, r.segments), "coding");
  expectFigures(r.total.span, figures::compare(r.samples, r.rebuilt, span), "total span");
  expectFigures(r.total.whole, figures::compare(r.samples, r.rebuilt, r.segments), "total");
  expectFigures(r.totalAligned.span, figures::compare(earlier, r.rebuilt, spanEarlier),
                "aligned span");
  expectFigures(r.totalAligned.whole, figures::compare(earlier, r.rebuilt, allEarlier), "aligned");
  expectFigures(r.filtering.span, figures::compare(earlier, r.filtered, spanEarlier),
                "filtering span");
  expectFigures(r.filtering.whole, figures::compare(earlier, r.filtered, allEarlier), "filtering");
}

// Figures only, read a few blocks at a time, against the signals kept whole: the same
// segments, unrecovered runs, block rows and beats, and the whole-signal figures.
TEST_F(Gapped, WindowByWindowAsWhole) {
  for (int hop : {evaluate::coveringHop(), 1024, 500}) {
    evaluate::Options options;
    options.hop = hop;
    const evaluation::Record whole = evaluated(options, path(), evaluate::Keep::everything, 1000);
    ASSERT_EQ(whole.segments.size(), 3U);
    ASSERT_EQ(whole.tooShort.size(), 1U);
    expectWholeSignalFigures(whole);
    const nlohmann::json want = evaluate::toJson(whole, false);
    for (std::size_t readBlocks : {1UL, 3UL, 7UL}) {
      SCOPED_TRACE(fmt::format("hop {}, {} blocks a window", hop, readBlocks));
      const evaluation::Record got =
          evaluated(options, path(), evaluate::Keep::figures, readBlocks);
      EXPECT_TRUE(got.samples.empty());
      EXPECT_TRUE(got.rebuilt.empty());
      const nlohmann::json j = evaluate::toJson(got, false);
      EXPECT_EQ(j["blocks"], want["blocks"]);
      EXPECT_EQ(j["beats"], want["beats"]);
      EXPECT_EQ(j["unrecovered"], want["unrecovered"]);
      EXPECT_EQ(got.missing, whole.missing);
      EXPECT_EQ(got.warmUp, whole.warmUp);
      ASSERT_EQ(got.segments.size(), whole.segments.size());
      ASSERT_EQ(got.unrecovered.size(), whole.unrecovered.size());
      for (std::size_t i = 0; i < got.unrecovered.size(); ++i) {
        EXPECT_EQ(got.unrecovered[i].first, whole.unrecovered[i].first);
        EXPECT_EQ(got.unrecovered[i].count, whole.unrecovered[i].count);
      }
      expectFigures(got.coding.span, whole.coding.span, "coding span");
      expectFigures(got.total.whole, whole.total.whole, "total");
      expectFigures(got.totalAligned.span, whole.totalAligned.span, "aligned span");
      expectFigures(got.filtering.whole, whole.filtering.whole, "filtering");
    }
  }
}

std::string bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The rebuilt files written as the samples are finished are those of the whole signals,
// byte for byte (EDF+'s start date and time aside: the clock of the writing).
TEST_F(Gapped, RebuiltFilesWrittenAsTheyComeAsWhole) {
  evaluate::Options options;
  options.hop = 1024;
  const evaluation::Record whole = evaluated(options, path(), evaluate::Keep::everything, 1000);
  const fs::path kept = dir_ / "kept";
  ASSERT_EQ(evaluate::writeRebuilt(kept.string(), whole), "");
  options.rebuiltDir = (dir_ / "streamed").string();
  evaluated(options, path(), evaluate::Keep::figures, 3);
  const std::string name = evaluate::rebuiltName(whole);
  for (const char* ext : {".hea", ".dat", ".edf"}) {
    SCOPED_TRACE(ext);
    std::string want = bytesOf(kept / (name + ext));
    std::string got = bytesOf(dir_ / "streamed" / (name + ext));
    ASSERT_FALSE(want.empty());
    if (std::string(ext) == ".edf") {
      ASSERT_GT(want.size(), 184U);
      want.replace(168, 16, 16, ' ');
      got.replace(168, 16, 16, ' ');
    }
    EXPECT_TRUE(got == want);
  }
  EXPECT_FALSE(fs::exists(dir_ / "streamed" / (name + ".samples.tmp")));
}

// A record read a window at a time is checked as one read whole: a header whose checksum
// the samples miss is refused, a window of it too.
TEST_F(Gapped, ChecksumCheckedAsAWholeRead) {
  std::string header = bytesOf(path());
  const std::size_t line = header.find("gapped.dat");
  ASSERT_NE(line, std::string::npos);
  // The checksum is the seventh field of the first signal line: one added to it.
  std::size_t at = line;
  for (int field = 0; field < 6; ++field) at = header.find(' ', at) + 1;
  const std::size_t end = header.find(' ', at);
  const long sum = std::stol(header.substr(at, end - at));
  header.replace(at, end - at, std::to_string(sum == 32767 ? sum - 1 : sum + 1));
  const fs::path damaged = dir_ / "damaged";
  fs::create_directories(damaged);
  fs::copy_file(dir_ / "gapped.dat", damaged / "gapped.dat", fs::copy_options::overwrite_existing);
  std::ofstream(damaged / "gapped.hea", std::ios::binary) << header;
  for (const char* to : {"", "s3000"}) {
    SCOPED_TRACE(to);
    evaluate::Options options;
    options.to = to;
    options.keep = evaluate::Keep::figures;
    diag::Collector messages;
    options.reporter = &messages;
    evaluation::Record record;
    EXPECT_EQ(evaluate::run(options, {(damaged / "gapped.hea").string(), "1"}, record),
              exit_status::error);
    const std::vector<diag::Message> said = messages.take();
    ASSERT_EQ(said.size(), 1U);
    EXPECT_NE(said[0].text.find("checksum"), std::string::npos) << said[0].text;
  }
}

// Every record and channel through one thread and through several: the same records in
// the same order, and a failing job in the middle stops the run with the status and
// messages one thread gives, the records before it reported.
TEST_F(Gapped, ParallelRunAsOneThread) {
  const std::string missing = (dir_ / "absent.hea").string();
  struct Run {
    int status;
    std::vector<std::string> records;
    std::vector<std::string> messages;
  };
  auto runAll = [&](int jobs, const std::vector<std::string>& paths) {
    evaluate::Options options;
    options.paths = paths;
    options.allChannels = true;
    options.keep = evaluate::Keep::figures;
    options.jobs = jobs;
    options.readBlocks = 4;
    diag::Collector messages;
    options.reporter = &messages;
    std::string error;
    std::vector<evaluate::Job> list = evaluate::jobs(options, error);
    EXPECT_EQ(error, "");
    if (paths.size() > 2) list.insert(list.begin() + 2, {missing, "1"});
    Run run;
    run.status = evaluate::runAll(options, list, [&](evaluation::Record& r) {
      run.records.push_back(evaluate::toJson(r, false).dump());
      return exit_status::done;
    });
    for (const diag::Message& m : messages.take()) run.messages.push_back(m.text);
    return run;
  };
  for (const auto& paths : {std::vector<std::string>{path(), plain()},
                            std::vector<std::string>{path(), plain(), path()}}) {
    const Run one = runAll(1, paths);
    for (int jobs : {3, 0}) {
      SCOPED_TRACE(fmt::format("{} paths, {} threads", paths.size(), jobs));
      const Run many = runAll(jobs, paths);
      EXPECT_EQ(many.status, one.status);
      EXPECT_EQ(many.records, one.records);
      EXPECT_EQ(many.messages, one.messages);
    }
    if (paths.size() > 2) {
      EXPECT_EQ(one.status, exit_status::error);
      EXPECT_EQ(one.records.size(), 2U);  // the gapped record's two channels
      ASSERT_FALSE(one.messages.empty());
      EXPECT_NE(one.messages.back().find("absent"), std::string::npos) << one.messages.back();
    } else {
      EXPECT_EQ(one.status, exit_status::done);
      EXPECT_EQ(one.records.size(), 4U);
    }
  }
}

}  // namespace
