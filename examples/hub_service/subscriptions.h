#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace hub {

// Which clients, by connection id, listen to which subject. One table serves
// every broker of a service; the service's one thread is the only one to use it.
class Subscriptions final {
 public:
  using ClientId = std::uint64_t;

  void Add(const std::string& subject, ClientId client);
  // False when the client was not subscribed to the subject.
  bool Remove(std::string_view subject, ClientId client);
  // Every subscription of a client that has gone.
  void RemoveAll(ClientId client);
  // The clients subscribed to the subject, none for a subject nobody has.
  std::set<ClientId> Of(std::string_view subject) const;
  // About what the table holds for a client's subscriptions, in bytes.
  std::size_t HeldFor(ClientId client) const;

 private:
  std::map<std::string, std::set<ClientId>, std::less<>> by_subject_;
  std::map<ClientId, std::size_t> held_;
};

}  // namespace hub
