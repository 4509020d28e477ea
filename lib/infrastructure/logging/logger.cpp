/*
 * Turns calls on a logger into finished events and hands each one to the console writer. A logger
 * holds a shared core of settings and context fields, and an enabled event keeps its own reference
 * to that core while it gathers fields. Finish passes both sets of fields to WriteLine and, for a
 * fatal event, ends the process. The root core sits in one mutex-guarded slot that Configure
 * replaces as a whole, so loggers made earlier keep the settings they had.
 */
#include "lib/infrastructure/logging/logger.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "lib/infrastructure/logging/console_writer.h"
#include "lib/infrastructure/logging/context_fields.h"
#include "lib/infrastructure/logging/text_quote.h"

namespace sb::logging {

struct Core final {
  std::shared_ptr<const ConsoleOptions> console;
  Severity threshold;
  std::vector<Field> context;
};

class EventData final {
 public:
  EventData(Severity severity, std::shared_ptr<const Core> core)
      : severity(severity), core(std::move(core)) {
    fields.reserve(4);
  }

  Severity severity;
  std::shared_ptr<const Core> core;  // keeps the writer alive if the logger goes first
  std::vector<Field> fields;
};

namespace {

struct Level final {
  Severity threshold;
  std::string_view name;
};

// Anything outside 0 to 5, negative numbers included, gets a threshold above kFatal, which no
// event reaches.
Level LookUpLevel(LogLevel level) {
  switch (level) {
    case 0:
      return {Severity::kTrace, "trace"};
    case 1:
      return {Severity::kDebug, "debug"};
    case 2:
      return {Severity::kInfo, "info"};
    case 3:
      return {Severity::kWarn, "warn"};
    case 4:
      return {Severity::kError, "error"};
    case 5:
      return {Severity::kFatal, "fatal"};
    default:
      return {Severity::kDisabled, "disabled"};
  }
}

// The process-wide slot. Configure runs before other threads exist, but a
// lock keeps a stray early NewLogger from racing with it.
struct RootSlot final {
  std::mutex mutex;
  std::shared_ptr<const Core> core;
};

// Made on first use, so a logger created during static initialization finds it ready.
RootSlot& Slot() {
  static RootSlot slot;
  return slot;
}

std::shared_ptr<const Core> LoadRoot() {
  std::lock_guard lock(Slot().mutex);
  return Slot().core;
}

void StoreRoot(std::shared_ptr<const Core> core) {
  std::lock_guard lock(Slot().mutex);
  Slot().core = std::move(core);
}

// LoadRoot has released the mutex before Configure runs, which matters because StoreRoot locks it
// again. At level 4 the configuration message, an info event, is held back.
std::shared_ptr<const Core> RootOrConfigure() {
  if (auto root = LoadRoot()) return root;
  Configure(4);
  return LoadRoot();
}

template <typename Number>
void AppendNumber(std::string& out, Number value) {
  // The longest 64-bit values take 20 characters, sign included, so the conversion cannot run out
  // of room.
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof(digits), value);
  out.append(digits, result.ptr);
}

// The reference holds only until the next field is added, which may move the vector's storage.
Field& NewField(EventData& data, std::string_view key) {
  Field& field = data.fields.emplace_back();
  field.key.assign(key);
  return field;
}

}  // namespace

Event::Event(Event&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), fatal_(other.fatal_) {
  // Otherwise sending the moved-from event could still end the process.
  other.fatal_ = false;
}

Event::~Event() { delete data_; }

// Out of memory, an event is dropped rather than thrown into the code that
// logs it, which is often handling that very shortage.
template <class Add>
void Event::add(Add add) {
  try {
    add(*data_);
  } catch (const std::bad_alloc&) {
    // Leaves null behind, so later fields are skipped and the destructor frees nothing twice; a
    // fatal event still exits when sent.
    delete std::exchange(data_, nullptr);
  }
}

void Event::AddStr(std::string_view key, std::string_view value) {
  add([&](EventData& data) { AppendFieldText(NewField(data, key).value, value); });
}

void Event::AddInt(std::string_view key, std::int64_t value) {
  add([&](EventData& data) { AppendNumber(NewField(data, key).value, value); });
}

void Event::AddUint(std::string_view key, std::uint64_t value) {
  add([&](EventData& data) { AppendNumber(NewField(data, key).value, value); });
}

void Event::AddJson(std::string_view key, std::string_view json) {
  add([&](EventData& data) { NewField(data, key).value.assign(json); });
}

void Event::Finish(std::string_view message) {
  if (data_ != nullptr) {
    // Emptying data_ first means a second send writes nothing. The local owner also keeps the core
    // alive until WriteLine returns.
    const std::unique_ptr<EventData> data(std::exchange(data_, nullptr));
    const Core& core = *data->core;
    WriteLine(*core.console, data->severity, message, core.context, data->fields);
  }
  if (fatal_) {
    // Ends at once, like an exit code published by the platform: other
    // threads may still be running, so no static destructors.
    FinishOutput();
    std::fflush(nullptr);
    std::_Exit(1);
  }
}

// A key already in the context is not replaced: the new field is appended after it. Unlike in an
// event, running out of memory here throws to the caller.
Logger Logger::With(std::string_view key, std::string_view value) const {
  if (!core_) return Logger();
  // Room for exactly one more: a context never grows once its logger is made.
  std::vector<Field> context;
  context.reserve(core_->context.size() + 1);
  context.assign(core_->context.begin(), core_->context.end());
  Field& field = context.emplace_back();
  field.key.assign(key);
  AppendFieldText(field.value, value);
  return Logger(std::make_shared<Core>(Core{core_->console, core_->threshold, std::move(context)}));
}

bool Logger::Enabled(Severity severity) const {
  // Relies on the order of the enumerators: with threshold kWarn, kInfo fails and kError passes.
  // kDisabled is refused by name, since it would otherwise pass every threshold.
  return core_ != nullptr && severity != Severity::kDisabled && severity >= core_->threshold;
}

EventData* Logger::NewEventData(Severity severity) const {
  try {
    return new EventData(severity, core_);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// The reference points into the logger's core and lasts only as long as something still holds that
// core.
const std::vector<Field>& ContextFields(const Logger& logger) {
  static const std::vector<Field> kNone;
  return logger.core() ? logger.core()->context : kNone;
}

void Configure(LogLevel level) { Configure(level, DefaultConsoleOptions()); }

void Configure(LogLevel level, ConsoleOptions options) {
  const Level looked_up = LookUpLevel(level);
  ReloadTimeZone();
  ReserveLineBuffers();
  auto console = std::make_shared<const ConsoleOptions>(std::move(options));
  auto root = std::make_shared<const Core>(Core{std::move(console), looked_up.threshold, {}});
  // Stored only once fully built, so an exception before this leaves the previous root in place.
  StoreRoot(root);
  Logger(std::move(root)).Info().Msgf("Logging configured to level {}", looked_up.name);
}

void ResetRootForTesting() { StoreRoot(nullptr); }

Logger Root() { return Logger(RootOrConfigure()); }

Logger NewLogger(std::string_view name) { return Root().With("module", name); }

Logger Global() { return NewLogger("global"); }

}  // namespace sb::logging
