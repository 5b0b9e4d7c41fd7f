// ServingTest: a fixture whose server serves HTTP on an ephemeral loopback
// port, over a fake platform (clock, state store, console) and a recording log.
#pragma once

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "fakes/recording_log.h"
#include "fakes/test_server.h"

class ServingTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  void start() {
    port_ = server_.serve_on_loopback(log_);
    ASSERT_NE(port_, 0);
  }

  tarn::FakePlatform platform_;
  RecordingLog log_;
  TestServer server_{platform_, log_};
  int port_ = 0;
};
