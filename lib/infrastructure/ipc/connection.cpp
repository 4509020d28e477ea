#include "lib/infrastructure/ipc/connection.h"

#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "lib/infrastructure/async/operation_memory.h"
#include "lib/infrastructure/async/spawn.h"
#include "lib/infrastructure/execution/exception_error.h"
#include "lib/infrastructure/ipc/line_buffer.h"
#include "lib/infrastructure/ipc/payload_broker.h"
#include "lib/infrastructure/ipc/protocol.h"
#include "lib/infrastructure/ipc/readable_socket.h"
#include "lib/infrastructure/ipc/work_slice.h"

namespace sb::ipc {
namespace {

using asio::ip::tcp;
using logging::Severity;

// More than any operation of asio's that the pumps start takes, so that its
// memory can be reserved before it starts.
constexpr std::size_t kAsioOperation = 512;
// The most lines, and about the most bytes, that one send takes from the
// queue: Asio sends at most 64 pieces at once.
constexpr std::size_t kLinesPerSend = 64;
constexpr std::size_t kBytesPerSend = 256 << 10;

Error readError(const std::error_code& error) {
  if (error == asio::error::eof) return Error("EOF", Error::Kind::kEndOfStream);
  if (error == asio::error::timed_out) return Error(error.message(), Error::Kind::kTimeout);
  return Error(error.message());
}

// The line's base64 text: a "\r" before the "\n" does not count.
std::string_view lineText(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

class connection final : public Connection,
                         public ConnectionEnd,
                         public memory::MemoryHolder,
                         public std::enable_shared_from_this<connection> {
 public:
  connection(std::shared_ptr<Hub> hub, tcp::socket conn, std::shared_ptr<PayloadBroker> payloadBroker,
             std::shared_ptr<async::ClosableChannelDispatcher<bool>> closeDispatcher,
             std::shared_ptr<const ConnectionShared> shared)
      : hub_(std::move(hub)),
        conn_(std::move(conn)),
        payload_broker_(std::move(payloadBroker)),
        close_dispatcher_(std::move(closeDispatcher)),
        shared_(std::move(shared)) {
    shared_->directory->Join(payload_broker_);
  }

  // Whatever ended the connection first is its cause; a connection that
  // nothing else ended is closed with its service. A signal that cannot be
  // sent for want of memory closes the signal instead: the pumps see the end
  // all the same.
  asio::awaitable<void> Close() override {
    end(Cut::kReadOnly, EndCause::kServiceStopping);
    try {
      co_await close_dispatcher_->Publish(true);
    } catch (const std::bad_alloc&) {
      close_dispatcher_->Close();
      throw;
    }
  }
  std::shared_ptr<async::ChannelSink<bool>> Closed() override { return close_dispatcher_; }
  // Made on first use, when the client leaves: an idle client holds no copy
  // of the fields. Out of memory, the server's own logger serves.
  logging::Logger Logger() override {
    if (logger_) return *logger_;
    try {
      logger_ = shared_->logger.With("module", "IPC server connection").With("addr", payload_broker_->Address());
      return *logger_;
    } catch (const std::bad_alloc&) {
      return shared_->logger;
    }
  }

  asio::awaitable<void> ReadPump() override {
    try {  // in this frame: a wrapping coroutine would cost every idle client its frame
      co_await readLines();
    } catch (...) {
      failed("read pump", "Read pump failed, closing connection");
    }
    co_await closeEvenOutOfMemory();
  }

  asio::awaitable<void> WritePump() override {
    std::optional<async::Subscription<bool>> closed;
    try {
      closed.emplace(co_await close_dispatcher_->Subscribe());
      co_await writeLines(*closed);
    } catch (...) {
      failed("write pump", "Write pump failed, closing connection");
    }
    if (auto queue = payload_broker_->Send()) queue->Close();  // a waiting sender is let go, not stuck
    payload_broker_->Outgoing().DropKept();
    try {
      if (closed) co_await closed->Unsubscribe();
    } catch (const std::bad_alloc&) {
    }
    co_await closeEvenOutOfMemory();
  }

  // Out of memory to close the broker here, it is closed by a task of its own.
  asio::awaitable<void> Release() override {
    stage_ = Stage::kEnded;
    shared_->directory->Leave(payload_broker_);
    try {
      co_await payload_broker_->Close(cause_.value_or(EndCause::kServiceStopping));
    } catch (const std::bad_alloc&) {
      payload_broker_->Abandon();
    }
    letGoOfTheRest();
    shared_->clientMemory->LetGo(conn_.get_executor());
  }

  void Abandon() override {
    stage_ = Stage::kEnded;
    shared_->directory->Leave(payload_broker_);
    letGoOfTheRest();
    payload_broker_->Abandon();
  }

  // The unfinished line was the largest holder when clients went over budget.
  void Evicted(std::size_t bytes) override {
    readLogger(Severity::kWarn).Warn().Uint("bytes", bytes).Msg("Unfinished lines over budget, closing connection");
    LetGo(EndCause::kOverBudget);
  }

  // Nothing more is written to a client let go, not even the rest of a line.
  void LetGo(EndCause cause) override { end(Cut::kWriteToo, cause); }

  void End(EndCause cause) override {
    end(Cut::kReadOnly, cause);
    async::Spawn(conn_.get_executor(), close(shared_from_this()));
  }

  // The cause of an end that the pumps come to: it is the connection's, unless
  // another came first.
  void EndsFor(EndCause cause) override { endsFor(cause); }

  void SendHeld() override {
    if (std::string rest = flushHeld(); !rest.empty()) {
      async::Spawn(conn_.get_executor(), queueCounted(shared_from_this(), std::move(rest)));
    }
  }

  bool Open() override { return stage_ == Stage::kOpen; }

 private:
  // Out of memory, Close has closed the signal instead, which ends the pumps.
  static asio::awaitable<void> close(std::shared_ptr<connection> self) {
    try {
      co_await self->Close();
    } catch (const std::bad_alloc&) {
    }
  }

  void letGoOfTheRest() {
    close_dispatcher_->Close();
    conn_.Close();
    // A hub that has stopped for good still holds the connections that left
    // after it; without this they and the hub would hold each other.
    hub_.reset();
  }

  // A pump ends its connection however it ended: should telling the other
  // pump take memory that is not there, the cancelled read ends it all the same.
  asio::awaitable<void> closeEvenOutOfMemory() {
    try {
      co_await Close();
    } catch (const std::bad_alloc&) {
      end(Cut::kWriteToo, EndCause::kOutOfMemory);
      close_dispatcher_->Close();
    }
  }

  static EndCause causeOf(const std::exception_ptr& thrown) {
    try {
      std::rethrow_exception(thrown);
    } catch (const std::bad_alloc&) {
      return EndCause::kOutOfMemory;
    } catch (...) {
      return EndCause::kTaskFailed;
    }
  }

  // Replies that find no room in the queue are lost: their client is let go.
  static asio::awaitable<void> queueCounted(std::shared_ptr<connection> self, std::string line) {
    try {
      co_await self->payload_broker_->QueueCountedLine(std::move(line));
    } catch (const std::bad_alloc&) {
      self->LetGo(EndCause::kOutOfMemory);
    }
  }

  // Made only for an event that is written.
  logging::Logger pumpLogger(const char* pump, Severity severity) {
    if (!shared_->logger.Enabled(severity)) return logging::Logger();
    return Logger().With("context", pump);
  }
  logging::Logger readLogger(Severity severity) { return pumpLogger("read pump", severity); }
  logging::Logger writeLogger(Severity severity) { return pumpLogger("write pump", severity); }

  // Within a catch: logs what was thrown and takes it as the cause of the
  // end. Out of memory, the line is lost and the connection still ends.
  void failed(const char* pump, const char* message) noexcept {
    endsFor(causeOf(std::current_exception()));
    try {
      pumpLogger(pump, Severity::kError).Error().Err(execution::ErrorFromException(std::current_exception())).Msg(message);
    } catch (const std::bad_alloc&) {
    }
  }

  // Each turn, while the connection is open: the lines of one read and
  // their replies; the memory that the unfinished line holds takes its
  // share of the budget. A read that filled its buffer may have left more
  // behind: the other clients get their turn before the next one.
  asio::awaitable<void> readLines() {
    LineBuffer buffer(shared_->clientMemory->Spare());  // grows with the first bytes: an idle client costs no room
    std::string& pending = buffer.Bytes();
    memory::MemoryShare share(shared_->clientMemory->Budget(), *this);
    bool drained = true;
    for (;;) {
      if (!drained) co_await yieldTurn();
      if (stage_ != Stage::kOpen) break;
      const std::size_t scanned = pending.size();
      // A line that has outgrown one read, and lines that fill reads back to
      // back, come in the larger reads.
      const std::size_t most = drained && pending.size() < kReadSize ? kReadSize : kLongReadSize;
      buffer.MakeRoom(most);
      std::error_code error;
      const std::size_t count = co_await conn_.ReadSome(pending, error, most);
      if (error) co_return logReadEnd(error);
      drained = count < most;
      buffer.Received();
      const bool handedOver = co_await handOverLines(pending, scanned);
      if (auto queueing = sendReplies(); queueing.valid()) co_await std::move(queueing);
      if (!handedOver) co_return;
      if (lineText(pending).size() > kMaxLineText) co_return lineTooLong();
      if (buffer.Fit(drained)) shared_->clientMemory->LetGo(conn_.get_executor());
      if (!share.Hold(buffer.Held())) co_return;  // evicted: over budget
    }
    readLogger(Severity::kDebug).Debug().Msg("Connection closed");
  }

  // What the broker held back goes out first, as at the end of a read.
  asio::awaitable<void> giveWay() {
    if (auto queueing = sendReplies(); queueing.valid()) co_await std::move(queueing);
    async::ReserveOperationMemory(kAsioOperation);
    co_await GiveWay(std::chrono::milliseconds(0));
  }

  asio::awaitable<void> yieldTurn() {
    async::ReservePostMemory(kAsioOperation);
    co_await asio::post(conn_.get_executor(), asio::use_awaitable);
  }

  // Every complete line goes to the payload broker in order; the rest stays pending.
  // The first `scanned` bytes hold no "\n", so a long line is searched once, not once per read.
  // Once a slice of work is used up, the other clients are served before the next line.
  asio::awaitable<bool> handOverLines(std::string& pending, std::size_t scanned) {
    std::size_t start = 0;
    WorkSlice slice;
    for (std::size_t newline; (newline = pending.find('\n', std::max(start, scanned))) != std::string::npos;
         start = newline + 1) {
      const std::string_view line = std::string_view(pending).substr(start, newline - start);
      if (TextTooLong(lineText(line))) {
        lineTooLong();
        co_return false;
      }
      if (slice.UsedUp()) {
        co_await giveWay();
        if (stage_ != Stage::kOpen) co_return false;
        slice.Renew();
      }
      WorkSlice::Count(line.size());
      Error error = co_await payload_broker_->OnMessage(line);
      if (error) {
        readLogger(Severity::kWarn).Warn().Err(error).Msg("error handling message");
        endsFor(EndCause::kBrokerFailed);  // unless a bad line came first
        co_return false;
      }
    }
    pending.erase(0, start);
    co_return true;
  }

  // The replies to the lines of one read go out together, also those before
  // a line that ends the connection. Not a coroutine: only what the socket
  // did not take needs one, to wait for the write pump to take it, and the
  // read pump's own frame, which an idle client keeps, holds no line.
  asio::awaitable<void> sendReplies() {
    std::string rest = flushHeld();
    if (rest.empty()) return {};
    return payload_broker_->QueueCountedLine(std::move(rest));
  }

  // Sends what the outbox holds back as far as the socket takes it now and
  // returns the rest, for the write pump. An ending connection sends nothing more.
  std::string flushHeld() {
    if (stage_ != Stage::kOpen) return {};
    return payload_broker_->Outgoing().Flush(conn_);
  }

  void lineTooLong() {
    readLogger(Severity::kWarn).Warn().Uint("limit", kMaxLineText).Msg("Line too long, closing connection");
    endsFor(EndCause::kLineTooLong);
  }

  void logReadEnd(const std::error_code& error) {
    if (stage_ != Stage::kOpen && error == asio::error::operation_aborted) {
      return readLogger(Severity::kDebug).Debug().Msg("Connection closed");
    }
    const Error e = readError(error);
    if (e.IsEndOfStream()) {
      endsFor(EndCause::kClosedByClient);
      return readLogger(Severity::kDebug).Debug().Err(e).Msg("Connection closed");
    }
    if (e.IsTimeout()) {
      endsFor(EndCause::kTimedOut);
      return readLogger(Severity::kDebug).Debug().Err(e).Msg("I/O timeout (connection closed)");
    }
    endsFor(EndCause::kReset);
    readLogger(Severity::kWarn).Warn().Err(e).Msg("Error reading message");
  }


  // Each turn, the lines queued meanwhile go out together, in as few sends
  // as the socket takes.
  asio::awaitable<void> writeLines(const async::Subscription<bool>& closed) {
    for (;;) {
      std::vector<OutgoingLine> batch;
      const Taken taken = co_await takeLines(closed, batch);
      if (taken == Taken::kClosing) co_return writeLogger(Severity::kDebug).Debug().Msg("Connection closed");
      if (taken == Taken::kQueueClosed) {
        endsFor(EndCause::kServiceStopping);
        co_return writeLogger(Severity::kInfo).Info().Msg("Channel closed");
      }
      const Error error = co_await writeBatch(batch);
      if (error) {
        endsFor(error.IsTimeout() ? EndCause::kWriteDeadline : EndCause::kWriteFailed);
        co_return writeLogger(Severity::kError).Error().Err(error).Msg("error writing message");
      }
    }
  }

  enum class Taken { kLines, kClosing, kQueueClosed };

  // The lines queued so far, as many as one send takes; when there are none,
  // waits for one to be queued, or for the close signal. A connection that
  // is ending has sent the signal, maybe before the pump could subscribe
  // (its read pump may fail at once, for want of memory): it waits no more.
  asio::awaitable<Taken> takeLines(const async::Subscription<bool>& closed, std::vector<OutgoingLine>& batch) {
    for (;;) {
      payload_broker_->Take(batch, kLinesPerSend, kBytesPerSend);
      if (!batch.empty()) co_return Taken::kLines;
      if (stage_ != Stage::kOpen) co_return Taken::kClosing;
      async::RecvCase<bool> signal(closed.Queue());
      auto queue = payload_broker_->Send();
      if (!queue) {
        co_await async::Select(signal);
        co_return Taken::kClosing;
      }
      async::RecvCase<bool> queued(*queue);
      if (co_await async::Select(queued, signal) == 1) co_return Taken::kClosing;
      if (!queued.value) co_return Taken::kQueueClosed;
    }
  }

  // What the socket takes now goes at once; a line it cannot take is written
  // under the deadline, as a line alone is, and the rest follow. Written or
  // not, every line is let go before it is uncounted.
  asio::awaitable<Error> writeBatch(std::vector<OutgoingLine>& batch) {
    std::size_t done = 0;
    std::size_t offset = 0;  // bytes of batch[done] already sent
    Error error;
    while (done < batch.size()) {
      std::error_code sendError;
      advance(batch, done, offset, sendSome(batch, done, offset, sendError));
      if (done == batch.size()) break;
      if (sendError && sendError != asio::error::would_block) {
        error = Error(sendError.message());
        break;
      }
      const auto deadline = std::chrono::steady_clock::now() + shared_->writeDeadline;
      payload_broker_->Outgoing().Writing(batch[done].Bytes().all);
      error = co_await writeUnderDeadline(batch[done].Text().substr(offset), deadline);
      if (error) break;
      advance(batch, done, offset, batch[done].Text().size() - offset);
    }
    for (; done < batch.size(); ++done) letGoOf(batch[done]);
    co_return error;
  }

  // One send of the batch from `offset` bytes into line `first`.
  std::size_t sendSome(const std::vector<OutgoingLine>& batch, std::size_t first, std::size_t offset,
                       std::error_code& error) {
    std::array<asio::const_buffer, kLinesPerSend> pieces;
    std::size_t count = 0;
    for (std::size_t i = first; i < batch.size(); ++i) {
      pieces[count++] = asio::buffer(batch[i].Text().substr(i == first ? offset : 0));
    }
    const std::size_t written = conn_.WriteSome({pieces.data(), count}, error);
    WorkSlice::Count(written);
    return written;
  }

  // `written` more bytes have gone: each line they complete is let go.
  void advance(std::vector<OutgoingLine>& batch, std::size_t& done, std::size_t& offset, std::size_t written) {
    while (done < batch.size() && offset + written >= batch[done].Text().size()) {
      written -= batch[done].Text().size() - offset;
      offset = 0;
      letGoOf(batch[done++]);
    }
    offset += written;
  }

  void letGoOf(OutgoingLine& line) {
    const LineBytes bytes = line.Bytes();
    line = OutgoingLine();
    payload_broker_->Outgoing().Done(bytes);
  }

  asio::awaitable<Error> writeUnderDeadline(std::string_view line, std::chrono::steady_clock::time_point deadline) {
    asio::steady_timer timer(conn_.get_executor(), deadline);
    // A deadline that passes just as the write completes must leave the
    // connection alone: by then it may be writing the next line.
    auto write = std::make_shared<WriteUnderDeadline>();
    timer.async_wait([this, write](const std::error_code& e) {
      if (e || !write->waiting) return;
      write->timedOut = true;
      write_cancel_.emit(asio::cancellation_type::terminal);
    });
    std::error_code writeError;
    async::ReserveOperationMemory(kAsioOperation);
    co_await asio::async_write(
        conn_, asio::buffer(line),
        asio::bind_cancellation_slot(write_cancel_.slot(), asio::redirect_error(asio::use_awaitable, writeError)));
    write->waiting = false;
    timer.cancel();
    if (write->timedOut) co_return Error("i/o timeout", Error::Kind::kTimeout);
    if (writeError) co_return Error(writeError.message());
    co_return Error();
  }

  struct WriteUnderDeadline {
    bool waiting = true;
    bool timedOut = false;
  };

  enum class Cut { kReadOnly, kWriteToo };

  // The one place where the connection's end is decided: from open it is
  // ending, for the cause that came first, and the read that waits ends at
  // once. A write under way is finished, so that no line is cut in half,
  // unless the client is let go. Once released it has ended, and nothing of
  // it is left to cut.
  void end(Cut cut, EndCause cause) {
    if (stage_ == Stage::kEnded) return;
    endsFor(cause);
    stage_ = Stage::kEnding;
    conn_.CancelRead();
    if (cut == Cut::kWriteToo) write_cancel_.emit(asio::cancellation_type::terminal);
  }

  void endsFor(EndCause cause) {
    if (stage_ == Stage::kOpen && !cause_) cause_ = cause;
  }

  std::shared_ptr<Hub> hub_;
  ReadableSocket conn_;
  std::shared_ptr<PayloadBroker> payload_broker_;
  std::optional<logging::Logger> logger_;
  std::shared_ptr<async::ClosableChannelDispatcher<bool>> close_dispatcher_;
  const std::shared_ptr<const ConnectionShared> shared_;
  // Where the connection is in its end.
  enum class Stage : std::uint8_t { kOpen, kEnding, kEnded } stage_ = Stage::kOpen;
  std::optional<EndCause> cause_;
  asio::cancellation_signal write_cancel_;
};

}  // namespace

std::string FormatAddress(const tcp::endpoint& endpoint) {
  asio::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  std::string text = address.to_string();
  if (address.is_v6()) text.insert(0, 1, '[').push_back(']');
  text.push_back(':');
  text.append(std::to_string(endpoint.port()));
  return text;
}

std::shared_ptr<Connection> NewServerConnection(std::shared_ptr<Hub> hub, tcp::socket conn, const tcp::endpoint& peer,
                                                const BrokerFactory& handlerFactory,
                                                std::shared_ptr<execution::Lifecycle> lifecycle,
                                                std::shared_ptr<const ConnectionShared> shared) {
  auto closeDispatcher = async::NewChannelDispatcher<bool>(lifecycle->Executor());
  auto budget = shared->clientMemory->Budget();
  auto payloadBroker = NewPayloadBroker(FormatAddress(peer), handlerFactory, lifecycle);
  try {
    auto made = std::make_shared<connection>(std::move(hub), std::move(conn), payloadBroker,
                                             std::move(closeDispatcher), std::move(shared));
    payloadBroker->Attach(made, std::move(budget));
    return made;
  } catch (const std::bad_alloc&) {
    payloadBroker->Abandon();
    throw;
  }
}

}  // namespace sb::ipc
