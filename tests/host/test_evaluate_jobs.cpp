#include <gtest/gtest.h>

#include <string>

#include "evaluate.h"
#include "evaluation_report.h"
#include "exit_status.h"

namespace {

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

}  // namespace
