// Test fixture: a fresh quillon-service on loopback for each test, seeded with
// demo@, trader@ and admin@quillon.local (password "pass-1234"), over a data
// folder of its own that is removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "core/service/service_client.h"
#include "core/service/soup_http_transport.h"
#include "core/testing/standin_process.h"

namespace quillon::testing {

// Fixture for tests that talk to a real quillon-service process over HTTP; each test gets its own
// server process and data folder, and `base_` points at that server's `/api` root.
class ServiceStandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the process id and the test name, so parallel test binaries and the
    // tests within one binary never share data; for example, pid 4242 running test SignsIn uses
    // `<tmp>/quillon-service-4242-SignsIn`.
    dir_ = std::filesystem::temp_directory_path() / ("quillon-service-" + std::to_string(getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers from an earlier run with the same name, so `--seed` starts from an empty
    // folder.
    std::filesystem::remove_all(dir_);
    service_ = std::make_unique<StandInProcess>(
        QUILLON_SERVICE_BIN,
        std::vector<std::string>{"--data", dir_.string(), "--seed", "--seed-password", "pass-1234"},
        std::vector<std::string>{"QUILLON_SERVICE_KDF_ITERATIONS=1000"});
    // An empty host and port means the server never printed its listening line; the fatal assert
    // stops SetUp, so the test body is not run.
    ASSERT_FALSE(service_->hostPort().empty());
    base_ = service_->httpBase() + "/api";
  }
  void TearDown() override {
    // The server is stopped and waited for before its folder is deleted, so it cannot still be
    // writing into the folder during removal.
    service_.reset();
    std::filesystem::remove_all(dir_);
  }
  // On failure this records a non-fatal failure and answers ""; on success the client keeps the
  // token for its later calls.
  std::string signIn(ServiceClient& client, const std::string& email, const std::string& password = "pass-1234") {
    auto answer = await(client.login(email, password));
    EXPECT_TRUE(answer.ok()) << (answer.ok() ? "" : answer.error().message);
    if (!answer.ok()) return "";
    client.useToken(answer.value()["token"].get<std::string>());
    return *client.token();
  }

  std::filesystem::path dir_;
  std::unique_ptr<StandInProcess> service_;
  std::string base_;
  GLibScheduler clock_;
  SoupHttpTransport http_{5};
};

}  // namespace quillon::testing
