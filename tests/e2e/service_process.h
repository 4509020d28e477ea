#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sb::e2e {

// Whether the service under test runs under an emulator (SB_E2E_EMULATOR),
// for the cases that the emulator cannot show.
bool ServiceIsEmulated();
// Whether the service under test is this build's own and it runs under a
// sanitizer; SB_E2E_SERVICE names another.
bool ServiceIsSanitized();

// Polls `condition` until it holds; false if it never did within `bound`.
bool Eventually(const std::function<bool()>& condition, std::chrono::seconds bound);

// The real `switchboard` executable, run as `switchboard -p PORT -l 0` with
// NO_COLOR=1 and its standard output in a file of its own.
class ServiceProcess final {
 public:
  ServiceProcess();
  // A service that is still running is killed; the log file is removed.
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Returns an error text, empty on success.
  std::string Start(std::uint16_t port);
  // Runs an example service instead, as `PATH PORT`.
  std::string StartExample(const std::string& path, std::uint16_t port);
  bool IsRunning();
  // Lowers the running service's limits of open files, hard and soft, to
  // `count`; returns an error text, empty on success.
  std::string LimitOpenFiles(std::uint64_t count);
  // The address space the service takes now, and a limit on it ("" or what failed).
  std::optional<std::size_t> AddressSpace() const;
  std::string LimitAddressSpace(std::size_t bytes);
  // The memory the service has in RAM now.
  std::optional<std::size_t> ResidentMemory() const;
  void Interrupt();
  // Stops the service's process and lets it go on, so that what clients do
  // meanwhile reaches it all at once.
  void Suspend();
  void Resume();
  // How many descriptors the running service has open; none where the
  // system does not show it (/proc) or the service is emulated.
  std::optional<std::size_t> OpenDescriptors() const;
  // The wait status once the process has ended; none if it still runs after `bound`.
  std::optional<int> WaitForExit(std::chrono::seconds bound);

  std::vector<std::string> LogLines() const;
  // Polls the log until `condition` holds for its lines; false if it never did within `bound`.
  bool WaitForLog(const std::function<bool(const std::vector<std::string>&)>& condition,
                  std::chrono::seconds bound) const;

 private:
  // A field of the process's status in /proc, given in kB there.
  std::optional<std::size_t> statusBytes(std::string_view field) const;
  std::string startCommand(std::vector<std::string> args);

  std::string log_path_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace sb::e2e
