/*
 * Runs a service as a child process and watches it from outside, through its wait status, its
 * entries in /proc and its log file. A start builds the argument and environment arrays, sends
 * standard output to the log and keeps the pid. From then on IsRunning collects the wait status
 * into status_, and the waiting and interrupting methods rely on it. Signals and limits go
 * straight to pid_, so they need a successful start first.
 */
#include "tests/e2e/service_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace sb::e2e {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);

// The pid keeps test processes that run side by side apart, and the counter keeps the services
// within one process apart.
std::string UniqueLogPath() {
  static std::atomic<int> counter = 0;
  return ::testing::TempDir() + "switchboard_e2e_" + std::to_string(getpid()) + "_" +
         std::to_string(counter++) + ".log";
}

// The test's environment with NO_COLOR=1, so the log has no escape sequences.
std::vector<std::string> ServiceEnvironment() {
  std::vector<std::string> entries;
  // An inherited NO_COLOR is left out so that the name occurs once in the list; 9 is the length of
  // "NO_COLOR=".
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "NO_COLOR=", 9) != 0) entries.emplace_back(*entry);
  }
  entries.emplace_back("NO_COLOR=1");
  return entries;
}

// The pointers lead into the strings of `texts`, which must stay alive and unchanged while they
// are used. The null at the end is how posix_spawn finds the end of the array.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A variable that is set but empty counts as not set.
const char* NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// This build's service, or the executable named by SB_E2E_SERVICE run
// through SB_E2E_EMULATOR when that is set (the Windows build under Wine).
std::vector<std::string> ServiceCommand(std::uint16_t port) {
  std::vector<std::string> command;
  // The emulator has to come first, as the first entry is what gets executed; the service's path
  // then becomes its argument.
  if (const char* emulator = NonEmptyEnv("SB_E2E_EMULATOR")) command.emplace_back(emulator);
  const char* service = NonEmptyEnv("SB_E2E_SERVICE");
  command.emplace_back(service != nullptr ? service : SWITCHBOARD_PATH);
  command.insert(command.end(), {"-p", std::to_string(port), "-l", "0"});
  return command;
}

}  // namespace

bool ServiceIsEmulated() { return NonEmptyEnv("SB_E2E_EMULATOR") != nullptr; }

bool ServiceIsSanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The macros describe how this test was compiled, which says something about the service only
  // when SB_E2E_SERVICE does not put another in its place.
  return NonEmptyEnv("SB_E2E_SERVICE") == nullptr;
#else
  return false;
#endif
}

ServiceProcess::ServiceProcess() : log_path_(UniqueLogPath()) {}

// The wait after the kill reaps the child, which would otherwise stay as a zombie for as long as
// the test process runs.
ServiceProcess::~ServiceProcess() {
  if (IsRunning()) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::remove(log_path_.c_str());
}

std::string ServiceProcess::Start(std::uint16_t port) { return startCommand(ServiceCommand(port)); }

std::string ServiceProcess::StartExample(const std::string& path, std::uint16_t port) {
  return startCommand({path, std::to_string(port)});
}

std::string ServiceProcess::startCommand(std::vector<std::string> args) {
  std::vector<std::string> environment = ServiceEnvironment();
  auto argv = Pointers(args);
  auto envp = Pointers(environment);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is redirected; standard error stays that of the test. O_TRUNC makes a
  // second start begin with an empty log.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // argv[0] must be a path, since posix_spawn does not search PATH. The error is the return value,
  // not errno.
  const int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    // After a failed spawn the pid has no defined value; -1 makes IsRunning answer false.
    pid_ = -1;
    return "cannot start " + args[0] + ": " + std::strerror(error);
  }
  return {};
}

std::string ServiceProcess::LimitOpenFiles(std::uint64_t count) {
  // Soft and hard limit are set together, so the service cannot raise its soft limit again by
  // itself.
  const rlimit limit{count, count};
  if (prlimit(pid_, RLIMIT_NOFILE, &limit, nullptr) != 0) return std::string("prlimit: ") + std::strerror(errno);
  return {};
}

std::optional<std::size_t> ServiceProcess::AddressSpace() const { return statusBytes("VmSize:"); }

std::optional<std::size_t> ServiceProcess::ResidentMemory() const { return statusBytes("VmRSS:"); }

std::optional<std::size_t> ServiceProcess::statusBytes(std::string_view field) const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(status, line);) {
    // "VmRSS:     2048 kB" leaves "     2048 kB"; stoul skips the blanks and stops at the unit,
    // and the shift by 10 turns 2048 kB into 2097152 bytes.
    if (line.starts_with(field)) return std::stoul(line.substr(field.size())) << 10;
  }
  return std::nullopt;
}

std::string ServiceProcess::LimitAddressSpace(std::size_t bytes) {
  const rlimit limit{bytes, bytes};
  if (prlimit(pid_, RLIMIT_AS, &limit, nullptr) != 0) return std::string("prlimit: ") + std::strerror(errno);
  return {};
}

// Needs a started service: with pid_ at -1, kill would address every process the test may signal.
void ServiceProcess::Suspend() { kill(pid_, SIGSTOP); }

void ServiceProcess::Resume() { kill(pid_, SIGCONT); }

std::optional<std::size_t> ServiceProcess::OpenDescriptors() const {
  if (ServiceIsEmulated()) return std::nullopt;
  std::error_code error;
  std::filesystem::directory_iterator entries("/proc/" + std::to_string(pid_) + "/fd", error);
  if (error) return std::nullopt;
  return static_cast<std::size_t>(std::distance(entries, std::filesystem::directory_iterator()));
}

// waitpid gives 0 while the child runs and hands out its status only once, so the status is kept
// and later calls answer from it.
bool ServiceProcess::IsRunning() {
  if (pid_ < 0 || status_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  return !status_;
}

void ServiceProcess::Interrupt() {
  // The check keeps the signal from a pid of -1 and from a pid that has been reaped, which the
  // system may give to another process.
  if (IsRunning()) kill(pid_, SIGINT);
}

// Returns at once when the process has already ended, with the stored status, or when none was
// started, with nothing.
std::optional<int> ServiceProcess::WaitForExit(std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (IsRunning() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPollInterval);
  }
  return status_;
}

// Only finished lines: a line the service is still writing has no "\n" yet.
std::vector<std::string> ServiceProcess::LogLines() const {
  std::ifstream log(log_path_, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  std::vector<std::string> lines;
  // The text "a\nb\nc" gives "a" and "b"; the "c" has to wait for its line end.
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// The condition is tested before the clock, so it runs at least once even with a bound of zero,
// and once more after the last sleep.
bool Eventually(const std::function<bool()>& condition, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

bool ServiceProcess::WaitForLog(
    const std::function<bool(const std::vector<std::string>&)>& condition,
    std::chrono::seconds bound) const {
  // Each poll reads the whole log again, so a line written before the call counts as well.
  return Eventually([&] { return condition(LogLines()); }, bound);
}

}  // namespace sb::e2e
