#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace sb::ipc {

// Why a client's connection ended: the first of these to happen decides it.
enum class EndCause : std::uint8_t {
  kClosedByClient,   // the client closed its end
  kReset,            // the client reset the connection, or reading from it failed
  kTimedOut,         // the connection went quiet past its keep-alive
  kBadLine,          // a line that is not base64 of one BSON document
  kLineTooLong,      // a line longer than a line may be
  kBrokerFailed,     // the broker answered a payload with an error
  kSlowReader,       // the client fell further behind than its service allows
  kOverBudget,       // the largest holder when the service's memory went over budget
  kWriteDeadline,    // a line could not be written within the write deadline
  kWriteFailed,      // writing to the client failed
  kTaskFailed,       // a task of the connection's threw
  kOutOfMemory,      // an allocation for the connection failed
  kServiceStopping,  // the service is stopping
};

// A few words for a log line or a message to other clients: "closed by the client".
std::string_view Describe(EndCause cause);

class Writer;

// Told once when a client's connection ends (Writer::Watch).
class EndWatcher {
 public:
  virtual ~EndWatcher() = default;
  virtual void ConnectionEnded(const std::shared_ptr<Writer>& client, EndCause cause) = 0;
};

}  // namespace sb::ipc
