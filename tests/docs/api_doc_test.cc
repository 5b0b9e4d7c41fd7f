// docs/api.md against the program: every request kind that the metrics
// count is named in the document's row for tarn_http_requests_total.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "http/request_tally.h"

namespace {

std::string metric_row(const std::string& document, const std::string& metric) {
  const std::size_t at = document.find("\n| `" + metric + "` |");
  if (at == std::string::npos) return "";
  return document.substr(at + 1, document.find('\n', at + 1) - at - 1);
}

TEST(ApiDocTest, EveryCountedRequestKindIsDocumented) {
  std::ifstream in(std::filesystem::path(TARN_SOURCE_DIR) / "docs" / "api.md");
  std::ostringstream document;
  document << in.rdbuf();
  const std::string row = metric_row(document.str(), "tarn_http_requests_total");
  ASSERT_FALSE(row.empty());
  for (const tarn::RequestCount& count : tarn::RequestTally().counts()) {
    EXPECT_NE(row.find("`" + count.kind + "`"), std::string::npos) << count.kind;
  }
}

}  // namespace
