#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "lib/infrastructure/ipc/codec/payload.h"
#include "tests/e2e/log_lines.h"
#include "tests/e2e/service_process.h"
#include "tests/e2e/line_client.h"

namespace sb::e2e {

// How long a test waits for something the service should do soon.
inline constexpr std::chrono::seconds kBound{20};

std::uint16_t FreeLoopbackPort();
bool Ipv6LoopbackAvailable();

std::string Line(const ipc::Payload& payload);
// Fails the test when the line does not decode.
ipc::Payload Decode(const std::string& line);

// How the service's events name the client's end on 127.0.0.1.
std::string LoopbackAddress(const LineClient& client);

// Expects the service to end within the bound with exit status 0.
void ExpectOrderlyExit(ServiceProcess& service);

// Runs the service on a free port for each test and interrupts it at the
// end, expecting an orderly exit.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Starts the service under test on port_; returns an error text, empty on success.
  virtual std::string StartService() { return service_.Start(port_); }

  // Fails the test when the client cannot connect.
  std::unique_ptr<LineClient> Connect(const std::string& host = "127.0.0.1");
  // The next line with its "\n"; fails the test and gives "" when none comes.
  std::string NextLine(LineClient& client);
  // Waits until the log holds a line that matches.
  bool WaitForLog(const LogEvent& event);

  std::uint16_t port_ = 0;
  ServiceProcess service_;
};

}  // namespace sb::e2e
