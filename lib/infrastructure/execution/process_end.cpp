/*
 * Brings a returned task, an escaped exception and a context that stops running to one exit path,
 * which finishes the output before it ends the process.
 */
#include "lib/infrastructure/execution/process_end.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include <asio/co_spawn.hpp>

#include "lib/infrastructure/execution/exception_error.h"
#include "lib/infrastructure/logging/logger.h"

namespace sb::execution {
namespace {

[[noreturn]] void endProcess(const std::exception_ptr& escaped) {
  if (escaped) {
    try {
      logging::NewLogger("app").Error().Err(ErrorFromException(escaped)).Msg("Application failed");
    } catch (const std::bad_alloc&) {  // out of memory, the status still says it failed
    }
  }
  logging::FinishOutput();
  std::fflush(stdout);
  // _Exit runs no destructors and need not flush stdio, hence the two steps above.
  std::_Exit(escaped ? 1 : 0);
}

}  // namespace

void RunToProcessEnd(asio::io_context& io, asio::awaitable<void> task) {
  asio::co_spawn(io, std::move(task), [](const std::exception_ptr& escaped) { endProcess(escaped); });
  try {
    io.run();
  } catch (...) {
    // Exceptions from other handlers on the context leave through run() and also give status 1.
    endProcess(std::current_exception());
  }
  endProcess(nullptr);
}

}  // namespace sb::execution
