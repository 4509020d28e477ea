#include <asio/io_context.hpp>

#include "lib/infrastructure/asio_internals/asio_internals.h"
#include "lib/infrastructure/execution/batch.h"
#include "lib/infrastructure/execution/open_file_limit.h"
#include "lib/infrastructure/execution/process_end.h"
#include "lib/infrastructure/execution/signals.h"
#include "lib/infrastructure/execution/standard_streams.h"
#include "lib/infrastructure/logging/logger.h"
#include "lib/infrastructure/memory/heap.h"
#include "service/service.h"

namespace sb::service {
namespace {

void setUpProcess(const ServiceOptions& options) {
  execution::KeepStandardStreamsOpen();
  execution::RaiseOpenFileLimit();
  // A reader that closes standard output must not end the service: a failed
  // write of a log line is reported on standard error and the service goes on.
  execution::IgnoreBrokenPipes();
  logging::Configure(options.level);
  memory::ReturnLargeBlocksWhenFreed();
}

// A build that falls back to Asio's public interface serves as well, with
// more memory and time per client; the log says so once.
void reportPublicAsio() {
  if (asio_internals::kVerified) return;
  logging::Global().Info().Str("asio", asio_internals::Release()).Msg("Built on Asio's public interface alone");
}

}  // namespace

// One thread runs everything. The application's signal handler turns an
// interrupt into an orderly stop.
void RunService(const ServiceOptions& options, const MakeBrokers& brokers) {
  setUpProcess(options);
  asio::io_context io(1);
  const ServiceContext context{execution::NewLifecycle(io.get_executor()), ipc::NewDirectory()};
  auto service = NewService(options, context.lifecycle, brokers(context), context.directory);
  reportPublicAsio();
  auto app = execution::NewApp(context.lifecycle, {service});
  execution::RunToProcessEnd(io, app->Run());
}

}  // namespace sb::service
