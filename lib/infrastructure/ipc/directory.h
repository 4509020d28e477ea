#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/infrastructure/ipc/broker.h"

namespace sb::ipc {

// A live client as any broker may reach it: the Writer of its connection.
using Client = Writer;

// The live clients of one service, for brokers that connect clients to
// each other. A client joins when its connection opens and leaves when it
// ends; a Client kept after that sends nowhere. Safe from any task.
class Directory {
 public:
  virtual ~Directory() = default;
  // The client whose connection has this id (Writer::Id).
  virtual std::shared_ptr<Client> FindById(std::uint64_t id) = 0;
  // The client at this address, as its greeting gave it ("127.0.0.1:54321").
  // Addresses are reused: a client is known for certain by its id.
  virtual std::shared_ptr<Client> FindByAddress(std::string_view address) = 0;
  // The client that joined first of those with this display name.
  virtual std::shared_ptr<Client> FindByName(std::string_view name) = 0;
  // Every live client, in the order they joined.
  virtual std::vector<std::shared_ptr<Client>> All() = 0;
  virtual std::size_t Size() = 0;
  // Done by the service's connections.
  virtual void Join(std::shared_ptr<Client> client) = 0;
  virtual void Leave(const std::shared_ptr<Client>& client) = 0;
};

std::shared_ptr<Directory> NewDirectory();

}  // namespace sb::ipc
