#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "lib/infrastructure/ipc/directory.h"
#include "lib/infrastructure/ipc/group.h"

namespace hub {

// Which clients listen to which subject: a group of clients per subject,
// which a client leaves when it unsubscribes or its connection ends. One
// table serves every broker of a service.
class Subscriptions final {
 public:
  using ClientId = std::uint64_t;

  // False when the client was subscribed already, or has gone.
  bool Add(const std::string& subject, const std::shared_ptr<sb::ipc::Client>& client);
  // False when the client was not subscribed to the subject.
  bool Remove(std::string_view subject, sb::ipc::Client& client);
  // Posts the line to every subscriber of the subject but `except`: how many got it.
  std::size_t Post(std::string_view subject, const std::shared_ptr<const sb::ipc::SharedLine>& line,
                   ClientId except);
  // About what the table holds for a client's subscriptions, in bytes.
  std::size_t HeldFor(ClientId client) const;

 private:
  void left(const std::string& subject, ClientId client);

  std::map<std::string, std::shared_ptr<sb::ipc::Group>, std::less<>> by_subject_;
  std::map<ClientId, std::size_t> held_;
};

}  // namespace hub
