# The kit's API: the headers a service built on the kit includes, and the only
# ones installed. Every other header is the kit's own and stays in the tree;
# scripts/check_api_headers.sh fails when an installed header includes one.
set(sb_api_headers
  # The service entry.
  service/service.h
  # Brokers and their base, the Writer and the directory.
  lib/infrastructure/ipc/broker.h
  lib/infrastructure/ipc/broker_base.h
  lib/infrastructure/ipc/directory.h
  lib/infrastructure/ipc/end_cause.h
  lib/infrastructure/ipc/group.h
  lib/infrastructure/ipc/outgoing_line.h
  # Payloads, values and limits.
  lib/infrastructure/ipc/protocol.h
  lib/infrastructure/ipc/payload_json.h
  lib/infrastructure/ipc/utf8.h
  lib/infrastructure/ipc/codec/payload.h
  lib/infrastructure/ipc/codec/document.h
  lib/infrastructure/ipc/codec/codec.h
  lib/infrastructure/ipc/codec/bson_types.h
  lib/infrastructure/memory/memory_budget.h
  lib/infrastructure/errors/error.h
  # The logger a broker uses.
  lib/infrastructure/logging/logger.h
  lib/infrastructure/logging/text_cut.h
  # Flows and lifecycles, which brokers are; the application and the process
  # settings, for a main that assembles the service itself as
  # service/run_service.cpp does.
  lib/infrastructure/execution/flow.h
  lib/infrastructure/execution/lifecycle.h
  lib/infrastructure/execution/batch.h
  lib/infrastructure/execution/process_end.h
  lib/infrastructure/execution/open_file_limit.h
  lib/infrastructure/execution/signals.h
  lib/infrastructure/execution/standard_streams.h
  lib/infrastructure/memory/heap.h
  # The async pieces a broker awaits.
  lib/infrastructure/async/after.h
  lib/infrastructure/async/blocking_mutex.h
  lib/infrastructure/async/chan.h
  lib/infrastructure/async/channel_dispatcher.h
  lib/infrastructure/async/completion.h
  # How a waiting task is resumed, which the waits above hold in their frames.
  lib/infrastructure/asio_internals/asio_internals.h
  lib/infrastructure/asio_internals/operation_memory.h
  lib/infrastructure/asio_internals/resumption.h
  lib/infrastructure/async/select.h
  lib/infrastructure/async/spawn.h
  lib/infrastructure/async/token.h
  # The client, for the programs on the other end of the line.
  lib/client/client.h
  lib/client/client_error.h
  lib/client/blocking_client.h)
