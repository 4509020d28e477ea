#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "lib/infrastructure/errors/error.h"

namespace sb::logging {

// The level given on the command line: 0 trace ... 5 fatal, anything else disables output.
using LogLevel = std::int64_t;

enum class Severity : std::int8_t { kTrace, kDebug, kInfo, kWarn, kError, kFatal, kDisabled };

struct Core;  // settings and context fields shared by a logger and its copies
class EventData;

// One event under construction. A disabled event holds nothing: adding
// fields and sending it cost a pointer test. Nothing is written unless Msg,
// Msgf or Send is called.
class Event {
 public:
  Event(Event&&) noexcept;
  Event& operator=(Event&&) = delete;
  ~Event();

  Event& Str(std::string_view key, std::string_view value) {
    if (data_) AddStr(key, value);
    return *this;
  }
  Event& Int(std::string_view key, std::int64_t value) {
    if (data_) AddInt(key, value);
    return *this;
  }
  Event& Uint(std::string_view key, std::uint64_t value) {
    if (data_) AddUint(key, value);
    return *this;
  }
  // An absent error adds no field.
  Event& Err(const Error& error) {
    if (data_ && error) AddStr("error", error.Text());
    return *this;
  }
  // A structured value, already rendered as compact JSON with sorted keys (see json_field.h).
  Event& Json(std::string_view key, std::string_view compact_json) {
    if (data_) AddJson(key, compact_json);
    return *this;
  }

  void Msg(std::string_view message) {
    if (data_ || fatal_) Finish(message);
  }
  template <typename... Args>
  void Msgf(fmt::format_string<Args...> format, Args&&... args) {
    if (data_) {
      Finish(fmt::vformat(format, fmt::make_format_args(args...)));
    } else if (fatal_) {
      Finish({});
    }
  }
  void Send() { Msg({}); }

 private:
  friend class Logger;
  Event(EventData* data, bool fatal) : data_(data), fatal_(fatal) {}
  template <class Add>
  void add(Add add);
  void AddStr(std::string_view key, std::string_view value);
  void AddInt(std::string_view key, std::int64_t value);
  void AddUint(std::string_view key, std::uint64_t value);
  void AddJson(std::string_view key, std::string_view json);
  void Finish(std::string_view message);

  EventData* data_;
  bool fatal_;
};

// An immutable logger; copies are cheap and share their settings.
class Logger {
 public:
  Logger() = default;  // writes nothing
  explicit Logger(std::shared_ptr<const Core> core) : core_(std::move(core)) {}

  // A child with one more context field; this logger is unchanged.
  Logger With(std::string_view key, std::string_view value) const;

  Event Trace() const { return Begin(Severity::kTrace); }
  Event Debug() const { return Begin(Severity::kDebug); }
  Event Info() const { return Begin(Severity::kInfo); }
  Event Warn() const { return Begin(Severity::kWarn); }
  Event Error() const { return Begin(Severity::kError); }
  // Ends the process with exit code 1 once sent, written or not.
  Event Fatal() const { return Begin(Severity::kFatal); }

  bool Enabled(Severity severity) const;
  const std::shared_ptr<const Core>& core() const { return core_; }

 private:
  Event Begin(Severity severity) const {
    return Enabled(severity) ? Event(NewEventData(severity), severity == Severity::kFatal)
                             : Event(nullptr, severity == Severity::kFatal);
  }
  EventData* NewEventData(Severity severity) const;

  std::shared_ptr<const Core> core_;
};

// A logger that several holders share and that can be replaced for all of
// them at once; readers see either the old or the new logger, never a mix.
class SharedLogger {
 public:
  SharedLogger(Logger logger)  // NOLINT: a plain logger is a shared logger of its own
      : cell_(std::make_shared<Cell>(std::move(logger))) {}

  Logger Get() const {
    std::lock_guard lock(cell_->mutex);
    return cell_->logger;
  }
  void Set(Logger logger) {
    std::lock_guard lock(cell_->mutex);
    cell_->logger = std::move(logger);
  }

 private:
  struct Cell {
    explicit Cell(Logger l) : logger(std::move(l)) {}
    mutable std::mutex mutex;
    Logger logger;
  };
  std::shared_ptr<Cell> cell_;
};

// Makes the process-wide root logger on standard output and writes "Logging configured to level %s".
void Configure(LogLevel level);
// The root logger itself, without a module: it shares the root's settings and
// costs no allocation, so a component can check the level and make its own
// logger only when it writes. Configures level 4 first when nothing is configured.
Logger Root();
// A child of the root logger with module = name; configures level 4 first when nothing is configured.
Logger NewLogger(std::string_view name);
// NewLogger("global").
Logger Global();

// Waits until the lines logged so far to standard output are written, but
// not more than a few seconds, as a line is written by a thread of its own
// after its event has been sent.
void Flush();

// For the end of the process: gives the lines logged so far about two
// seconds to be written whole, counts those that are not in a last "Log
// lines dropped" line, and tells on standard error of lines standard output
// refused that are not yet told. Returns within about two seconds; lines
// logged afterwards are not written.
void FinishOutput();

}  // namespace sb::logging
