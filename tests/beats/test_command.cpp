#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Outcome {
  int status = -1;
  std::string out;
};

Outcome run(const std::string& arguments) {
  Outcome result;
  const std::string command = std::string(SIGCOMP_HOST) + " beats " + arguments + " 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, got);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

const std::string record = std::string(SIGCOMP_MITDB_100) + "/100.hea";

// The figures recomputed from the JSON's beat lists with a plain count: a reference beat
// scored from the learning period's end is found when a found beat lies within 150 ms.
TEST(BeatsCommand, JsonScoresAgreeWithItsBeatLists) {
  const Outcome r = run(record + " --annotations atr --json");
  ASSERT_EQ(r.status, 0) << r.out;
  const nlohmann::json report = nlohmann::json::parse(r.out);
  EXPECT_EQ(report["channel"], "MLII");
  const auto reference = report["reference_beats"].get<std::vector<long>>();
  const auto found = report["found_beats"].get<std::vector<long>>();
  const long from = report["scored_from_sample"];
  EXPECT_EQ(from, 300 * 360);
  EXPECT_EQ(reference.size(), 2273U);
  const long window = 54;  // 150 ms at 360 Hz
  auto near = [&](long at, const std::vector<long>& beats) {
    for (long beat : beats)
      if (std::labs(beat - at) <= window) return true;
    return false;
  };
  std::size_t tp = 0;
  std::size_t fn = 0;
  std::size_t fp = 0;
  for (long beat : reference)
    if (beat >= from) ++(near(beat, found) ? tp : fn);
  for (long beat : found)
    if (beat >= from && !near(beat, reference)) ++fp;
  EXPECT_EQ(report["scores"]["tp"], tp);
  EXPECT_EQ(report["scores"]["fn"], fn);
  EXPECT_EQ(report["scores"]["fp"], fp);
  EXPECT_NEAR(report["scores"]["se_percent"].get<double>(), 100.0 * tp / (tp + fn), 1e-9);
  EXPECT_NEAR(report["scores"]["plus_p_percent"].get<double>(), 100.0 * tp / (tp + fp), 1e-9);
}

TEST(BeatsCommand, ErrorsNameTheFile) {
  const Outcome missing = run(record + " --annotations qrs");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("100.qrs: cannot open the annotation file"), std::string::npos)
      << missing.out;
  const Outcome channel = run(record + " --channel V7");
  EXPECT_EQ(channel.status, 1);
  EXPECT_NE(channel.out.find("V7"), std::string::npos) << channel.out;
  const Outcome whole = run(record + " --annotations atr --learning 0");
  EXPECT_EQ(whole.status, 0);
  EXPECT_NE(whole.out.find("scored from sample 0 "), std::string::npos) << whole.out;
}

}  // namespace
