#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "block_batch.h"
#include "diagnostics.h"
#include "evaluate.h"
#include "evaluation_report.h"
#include "exit_status.h"
#include "record_file.h"

namespace {

namespace fs = std::filesystem;

// Blocks on several threads give the single thread's figures, signals and beats, in the
// same order; hop 600 makes blocks overlap, so the stitching order matters.
TEST(EvaluateJobs, ThreadsChangeNothing) {
  const evaluate::Job job{std::string(SIGCOMP_DATA) + "/mitdb-100/100.hea", "V5"};
  std::string json;
  for (int jobs : {1, 4, 0}) {
    evaluate::Options options;
    options.hop = 600;
    options.to = "120";
    options.jobs = jobs;
    evaluation::Record record;
    ASSERT_EQ(evaluate::run(options, job, record), exit_status::done);
    const std::string now = evaluate::toJson(record).dump();
    if (json.empty()) json = now;
    EXPECT_EQ(now, json) << jobs << " threads";
  }
}

// The kept threads, started again and again with little work and with failures: every
// index runs once, the lowest failing index's status or exception comes back, and a
// failure stops the indices after it being taken.
TEST(EvaluateJobs, WorkersGiveTheFirstFailureAndRunEachIndexOnce) {
  struct Case {
    const char* what;
    std::size_t n;
    std::vector<std::size_t> failing;  // fail with exit_status::error + index
    std::size_t throwing;              // n: none
    int status;
  };
  const std::vector<Case> cases{
      {"none", 0, {}, 0, exit_status::done},
      {"fewer than the threads", 2, {}, 2, exit_status::done},
      {"many", 300, {}, 300, exit_status::done},
      {"two failing: the lower one's", 300, {40, 20}, 300, exit_status::error + 20},
      {"the last", 50, {49}, 50, exit_status::error + 49},
      {"a throw before a failure", 100, {60}, 30, -1},
      {"a failure before a throw", 100, {10}, 30, exit_status::error + 10},
  };
  for (std::size_t helpers : {0UL, 1UL, 5UL}) {
    evaluate::Workers workers(helpers);
    for (int round = 0; round < 20; ++round) {
      for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}, {} helpers, round {}", c.what, helpers, round));
        std::vector<std::atomic<int>> ran(c.n);
        workers.start(c.n, [&](std::size_t k) {
          ++ran[k];
          if (k == c.throwing) throw std::runtime_error("thrown");
          for (std::size_t f : c.failing)
            if (k == f) return exit_status::error + static_cast<int>(k);
          return exit_status::done;
        });
        if (c.status < 0) {
          EXPECT_THROW(workers.wait(), std::runtime_error);
        } else {
          EXPECT_EQ(workers.wait(), c.status);
        }
        std::size_t first = c.n;
        for (std::size_t f : c.failing) first = std::min(first, f);
        first = std::min(first, c.throwing);
        for (std::size_t k = 0; k < c.n; ++k) {
          ASSERT_LE(ran[k].load(), 1) << "index " << k;
          if (k <= first) {
            ASSERT_EQ(ran[k].load(), 1) << "index " << k;
          }
        }
      }
    }
  }
}

// Record 100 with gaps (one lone sample, one across a batch's blocks, one long) over
// several reads and batches: on threads, where each batch runs while the one before is
// stitched, the single thread's record, signals, blocks and warnings, however many
// blocks a read holds.
TEST(EvaluateJobs, OverlappedBatchesAsOneThread) {
  record_file::Options read;
  read.channel = "V5";
  read.to = 200000;
  record_file::Result got =
      record_file::read(std::string(SIGCOMP_DATA) + "/mitdb-100/100.hea", read);
  ASSERT_TRUE(got.ok) << got.error;
  std::vector<double>& x = got.record.samples;
  x[3000] = std::nan("");
  for (std::size_t at = 40000; at < 40300; ++at) x[at] = std::nan("");
  for (std::size_t at = 120000; at < 131000; ++at) x[at] = std::nan("");
  struct Run {
    int status;
    std::string json;
    std::vector<std::string> messages;
  };
  auto run = [&](int jobs, std::size_t readBlocks, evaluate::Keep keep) {
    evaluate::Options options;
    options.hop = 500;
    options.jobs = jobs;
    options.readBlocks = readBlocks;
    options.keep = keep;
    diag::Collector messages;
    options.reporter = &messages;
    evaluation::Record record;
    Run out;
    out.status = evaluate::run(options, "gapped", got.record, record);
    out.json = evaluate::toJson(record).dump();
    for (const diag::Message& m : messages.take()) out.messages.push_back(m.text);
    return out;
  };
  for (std::size_t readBlocks : {256UL, 100UL, 64UL}) {
    for (evaluate::Keep keep : {evaluate::Keep::figures, evaluate::Keep::everything}) {
      const Run one = run(1, readBlocks, keep);
      ASSERT_EQ(one.status, exit_status::done);
      for (int jobs : {3, 0}) {
        SCOPED_TRACE(fmt::format("{} blocks a read, keep {}, {} threads", readBlocks,
                                 static_cast<int>(keep), jobs));
        const Run many = run(jobs, readBlocks, keep);
        EXPECT_EQ(many.status, one.status);
        EXPECT_TRUE(many.json == one.json);
        EXPECT_EQ(many.messages, one.messages);
      }
    }
  }
}

using Files = std::map<std::string, std::string>;

// A database directory made of the files given (path under it -> text); removed after.
class Database {
 public:
  explicit Database(const Files& files)
      : dir_(fs::temp_directory_path() / fmt::format("sigcomp-db-{}", ::getpid())) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const auto& [path, text] : files) {
      fs::create_directories((dir_ / path).parent_path());
      std::ofstream(dir_ / path) << text;
    }
  }
  ~Database() { fs::remove_all(dir_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  [[nodiscard]] std::string dir() const { return dir_.string(); }

 private:
  fs::path dir_;
};

// RECORDS lines naming records in subdirectories, or subdirectories with RECORDS of their
// own, are read under the database's directory; lines reaching out of it, cycles and
// runaway nesting are refused naming the line.
TEST(EvaluateJobs, RecordsFilesListSubdirectoriesInsideTheDatabase) {
  Files tooDeep{{"RECORDS", "d\n"}};
  std::string level = "d";
  for (int k = 0; k < 9; ++k, level += "/d") tooDeep[level + "/RECORDS"] = "d\n";
  struct Case {
    const char* what;
    Files files;
    std::vector<std::string> records;  // under the database's directory
    std::vector<std::string> error;    // parts of the message
  };
  const std::vector<Case> cases{
      {"flat", {{"RECORDS", "100\r\n# a comment\n\n  101 \n"}}, {"100", "101"}, {}},
      {"records in subdirectories",
       {{"RECORDS", "p01/rec1\npatient001/s0010_re\n"}},
       {"p01/rec1", "patient001/s0010_re"},
       {}},
      {"subdirectories with RECORDS, two deep",
       {{"RECORDS", "p00/\n"},
        {"p00/RECORDS", "p000020/\nlone\n"},
        {"p00/p000020/RECORDS", "3544749_0001\n3544749_0002\n"}},
       {"p00/p000020/3544749_0001", "p00/p000020/3544749_0002", "p00/lone"},
       {}},
      {"a subdirectory without RECORDS gives its .hea files",
       {{"RECORDS", "sub\n"}, {"sub/b.hea", ""}, {"sub/a.hea", ""}},
       {"sub/a.hea", "sub/b.hea"},
       {}},
      {"a record named like a directory beside it",
       {{"RECORDS", "100\n"}, {"100.hea", ""}, {"100/RECORDS", "other\n"}},
       {"100"},
       {}},
      {"a .. that stays inside", {{"RECORDS", "sub/../100\n"}}, {"100"}, {}},
      {"absolute", {{"RECORDS", "100\n/etc/passwd\n"}}, {}, {"RECORDS line 2", "absolute"}},
      {"leaving", {{"RECORDS", "../other/100\n"}}, {}, {"RECORDS line 1", "leaves"}},
      {"leaving through a subdirectory",
       {{"RECORDS", "p01/../../x\n"}},
       {},
       {"RECORDS line 1", "\"p01/../../x\" leaves"}},
      {"leaving from a nested RECORDS",
       {{"RECORDS", "p01\n"}, {"p01/RECORDS", "rec1\n../../x\n"}},
       {},
       {"RECORDS line 1", "p01/RECORDS line 2", "leaves"}},
      {"itself", {{"RECORDS", ".\n"}}, {}, {"line 1", "cycle"}},
      {"a cycle", {{"RECORDS", "a\n"}, {"a/RECORDS", "..\n"}}, {}, {"a/RECORDS line 1", "cycle"}},
      {"too deep", tooDeep, {}, {"more than 8 deep"}},
      {"a nested RECORDS listing nothing",
       {{"RECORDS", "p01\n"}, {"p01/RECORDS", "# none yet\n"}},
       {},
       {"p01/RECORDS: lists no record"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Database db(c.files);
    evaluate::Options options;
    options.paths = {db.dir()};
    std::string error;
    const std::vector<evaluate::Job> got = evaluate::jobs(options, error);
    std::vector<std::string> records;
    records.reserve(got.size());
    for (const evaluate::Job& job : got)
      records.push_back(fs::path(job.path).lexically_relative(db.dir()).string());
    EXPECT_EQ(records, c.records);
    for (const std::string& part : c.error) EXPECT_NE(error.find(part), std::string::npos) << error;
    if (c.error.empty()) {
      EXPECT_EQ(error, "");
    }
  }
}

// Records of one name in two subdirectories would write the same rebuilt files: refused
// before anything runs, naming both records.
TEST(EvaluateJobs, RebuiltNamesStayUniqueAcrossSubdirectories) {
  const Database db(Files{{"RECORDS", "p01/rec1\np02/rec1\n"}});
  evaluate::Options options;
  options.paths = {db.dir()};
  options.rebuiltDir = db.dir() + "/out";
  diag::Collector messages;
  options.reporter = &messages;
  std::string error;
  const std::vector<evaluate::Job> jobs = evaluate::jobs(options, error);
  ASSERT_EQ(error, "");
  EXPECT_EQ(evaluate::runAll(options, jobs, [](evaluation::Record&) { return exit_status::done; }),
            exit_status::error);
  const std::vector<diag::Message> said = messages.take();
  ASSERT_EQ(said.size(), 1U);
  for (const char* part : {"p01/rec1", "p02/rec1", "rec1_rebuilt"})
    EXPECT_NE(said[0].text.find(part), std::string::npos) << said[0].text;
}

}  // namespace
