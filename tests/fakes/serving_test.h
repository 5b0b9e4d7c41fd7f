// ServingTest: a fixture whose Data serves HTTP on an ephemeral loopback port,
// over a fake platform (clock, state store, console) and a recording log.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "fakes/recording_log.h"
#include "host/data.h"
#include "host/loopback_port.h"
#include "http/web_server.h"

class ServingTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  void start() {
    data_.port = 0;
    data_.host_address = "127.0.0.1";
    server_ = data_.start_server();
    ASSERT_NE(server_, nullptr);
    port_ = testing_ports::assigned_port(*server_);
    ASSERT_NE(port_, 0);
  }

  tarn::FakePlatform platform_;
  RecordingLog log_;
  Data data_{kStateKeyIdText, "", platform_, log_};
  std::unique_ptr<tarn::web_server> server_;
  int port_ = 0;
};
