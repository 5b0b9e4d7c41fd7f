/*
 * Checks which program paths select service mode: in these cases a lower-case "service" anywhere
 * in the path does, while "Service", "SERVICE" or an empty path do not.
 */
#include <gtest/gtest.h>

#include "host/entry.h"

namespace tarn {
namespace {

TEST(EntryTest, ServiceModeFollowsTheProgramPathCaseSensitively) {
  const struct {
    const char* path;
    bool service;
  } cases[] = {
      {"C:\\Programs\\myservice.exe", true},
      {"C:\\Programs\\Service.exe", false},
      {"/usr/local/bin/tarn-service", true},
      {"/usr/local/bin/tarn", false},
      {"./SERVICE", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_service_path(c.path), c.service);
  }
}

}  // namespace
}  // namespace tarn
