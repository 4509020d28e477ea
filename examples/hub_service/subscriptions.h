#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace hub {

// Which clients, by address, listen to which subject. One table serves every
// broker of a service; the service's one thread is the only one to use it.
class Subscriptions final {
 public:
  void Add(const std::string& subject, const std::string& address);
  // False when the address was not subscribed to the subject.
  bool Remove(std::string_view subject, std::string_view address);
  // Every subscription of a client that has gone.
  void RemoveAll(std::string_view address);
  // The addresses subscribed to the subject, none for a subject nobody has.
  std::set<std::string, std::less<>> Of(std::string_view subject) const;

 private:
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> by_subject_;
};

}  // namespace hub
