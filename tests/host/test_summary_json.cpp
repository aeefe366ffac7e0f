// The summary's JSON joined from records written apart is the JSON of the whole, byte for
// byte, as a reader of the tool's output has always had it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "evaluation_report.h"

namespace {

std::string written(const nlohmann::json& summary, std::vector<std::string> texts) {
  std::FILE* out = std::tmpfile();
  evaluate::writeSummaryJson(out, summary, texts);
  std::string got(static_cast<std::size_t>(std::ftell(out)), '\0');
  std::rewind(out);
  EXPECT_EQ(std::fread(got.data(), 1, got.size(), out), got.size());
  std::fclose(out);
  return got;
}

TEST(SummaryJson, JoinedRecordsAreTheWholeDump) {
  const nlohmann::json summary = {{"definitions", "a\nb"},
                                  {"rows", {{{"record", "x"}, {"PRD", 1.5}}, {}}},
                                  {"totals", nlohmann::json::object()},
                                  {"beats_definitions", {1, 2}}};
  const nlohmann::json record = {{"record", "100 \"MLII\"\n"},
                                 {"blocks", nlohmann::json::array()},
                                 {"beats", {{"found", {1, 2, 3}}, {"none", {}}}},
                                 {"whole_record", {{"coding", {{"prd", 0.25}}}}}};
  const std::vector<std::vector<nlohmann::json>> cases = {
      {}, {record}, {record, nlohmann::json::object(), {{"record", "y"}}}};
  for (const auto& records : cases) {
    SCOPED_TRACE(records.size());
    std::vector<std::string> texts;
    texts.reserve(records.size());
    for (const auto& r : records) texts.push_back(evaluate::nestedRecordText(r));
    nlohmann::json whole = summary;
    whole["records"] = records;
    EXPECT_EQ(written(summary, texts), whole.dump(2) + "\n");
  }
}

}  // namespace
