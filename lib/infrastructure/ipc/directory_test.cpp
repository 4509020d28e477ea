#include "lib/infrastructure/ipc/directory.h"

#include <gmock/gmock.h>

#include "lib/infrastructure/ipc/ipc_testing.h"

namespace sb::ipc {
namespace {

class fakeClient final : public NullWriter {
 public:
  fakeClient(std::uint64_t id, std::string address) : id_(id), address_(std::move(address)) {}
  std::string Address() override { return address_; }
  std::string Name() override { return "N"; }
  std::uint64_t Id() override { return id_; }

 private:
  const std::uint64_t id_;
  const std::string address_;
};

// Addresses are reused: a client that comes from the address of one whose
// late clean-up has not run yet is not removed by it, and each is found by id.
TEST(DirectoryTest, ClientsAreKnownByIdWhenAnAddressIsReused) {
  auto directory = NewDirectory();
  auto old = std::make_shared<fakeClient>(1, "127.0.0.1:5000");
  auto next = std::make_shared<fakeClient>(2, "127.0.0.1:5000");
  directory->Join(old);
  directory->Join(next);
  EXPECT_EQ(directory->FindByAddress("127.0.0.1:5000"), next);
  EXPECT_EQ(directory->FindById(1), old);
  EXPECT_EQ(directory->Size(), 2u);
  directory->Leave(old);
  EXPECT_EQ(directory->FindById(1), nullptr);
  EXPECT_EQ(directory->FindById(2), next);
  EXPECT_EQ(directory->FindByAddress("127.0.0.1:5000"), next);
  EXPECT_THAT(directory->All(), ::testing::ElementsAre(next));
  directory->Leave(next);
  EXPECT_EQ(directory->FindByAddress("127.0.0.1:5000"), nullptr);
  EXPECT_EQ(directory->Size(), 0u);
}

TEST(DirectoryTest, AllIsInTheOrderClientsJoined) {
  auto directory = NewDirectory();
  auto first = std::make_shared<fakeClient>(7, "127.0.0.1:1");
  auto second = std::make_shared<fakeClient>(9, "127.0.0.1:2");
  directory->Join(first);
  directory->Join(second);
  EXPECT_THAT(directory->All(), ::testing::ElementsAre(first, second));
}

}  // namespace
}  // namespace sb::ipc
