#include "lib/infrastructure/ipc/group.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>

#include "lib/infrastructure/ipc/ipc_testing.h"
#include "lib/infrastructure/ipc/protocol.h"

namespace sb::ipc {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A client that keeps what it was posted and whose connection the test ends.
class fakeMember final : public NullWriter, public std::enable_shared_from_this<fakeMember> {
 public:
  fakeMember(std::uint64_t id, std::shared_ptr<memory::MemoryBudget> budget) : id_(id), budget_(std::move(budget)) {}

  std::uint64_t Id() override { return id_; }
  std::string Name() override { return "member " + std::to_string(id_); }

  codec::Result<std::shared_ptr<const SharedLine>> ShareLine(const Payload& payload) override {
    ++shared;
    codec::Result<std::string> encoded = Codec().Encode(payload);
    if (encoded.error) return {nullptr, encoded.error};
    return {SharedLine::Make(std::move(encoded.value), budget_), Error()};
  }
  void PostLineToClient(std::shared_ptr<const SharedLine> line) override { posted.push_back(std::move(line)); }

  bool Watch(std::weak_ptr<EndWatcher> watcher) override {
    if (ended_) return false;
    watchers_[watcher.lock().get()] = std::move(watcher);
    return true;
  }
  void Unwatch(const EndWatcher* watcher) override { watchers_.erase(watcher); }

  // As the connection does when it ends.
  void End(EndCause cause) {
    ended_ = true;
    for (const auto& [key, watcher] : std::exchange(watchers_, {})) {
      if (const auto alive = watcher.lock()) alive->ConnectionEnded(shared_from_this(), cause);
    }
  }

  std::size_t Watchers() const { return watchers_.size(); }

  int shared = 0;
  std::vector<std::shared_ptr<const SharedLine>> posted;

 private:
  const std::uint64_t id_;
  const std::shared_ptr<memory::MemoryBudget> budget_;
  bool ended_ = false;
  std::map<const EndWatcher*, std::weak_ptr<EndWatcher>> watchers_;
};

struct Left {
  std::uint64_t id;
  EndCause cause;
  friend bool operator==(const Left&, const Left&) = default;
};

class GroupTest : public ::testing::Test {
 protected:
  std::shared_ptr<fakeMember> member(std::uint64_t id) { return std::make_shared<fakeMember>(id, budget_); }

  std::shared_ptr<Group> group(std::string name = "room") {
    return NewGroup(std::move(name), [this](const std::shared_ptr<Client>& member, EndCause cause) {
      left_.push_back({member->Id(), cause});
    });
  }

  const Payload message_{7, Data{{"text", "hello"}}};
  std::shared_ptr<memory::MemoryBudget> budget_ = std::make_shared<memory::MemoryBudget>();
  std::vector<Left> left_;
};

// One line, encoded once, is posted to every member; a broadcast "except"
// skips the one member, a line shared already goes as it is, and an empty
// group sends nothing.
TEST_F(GroupTest, BroadcastPostsOneSharedLineToTheMembers) {
  auto room = group();
  auto a = member(1), b = member(2), c = member(3);
  EXPECT_EQ(room->Broadcast(message_).value, 0u);
  for (const auto& m : {a, b, c}) EXPECT_TRUE(room->Join(m));

  EXPECT_EQ(room->Broadcast(message_).value, 3u);
  EXPECT_EQ(a->shared + b->shared + c->shared, 1);
  ASSERT_EQ(a->posted.size(), 1u);
  EXPECT_EQ(b->posted.at(0), a->posted[0]);
  EXPECT_EQ(c->posted.at(0), a->posted[0]);
  EXPECT_EQ(DecodeLine(std::string(a->posted[0]->Text().substr(0, a->posted[0]->Text().size() - 1))), message_);

  EXPECT_EQ(room->BroadcastExcept(message_, 2).value, 2u);
  EXPECT_EQ(a->posted.size(), 2u);
  EXPECT_EQ(b->posted.size(), 1u);
  EXPECT_EQ(c->posted.size(), 2u);
  EXPECT_EQ(room->PostLine(a->posted[0], kNoClient), 3u);
  EXPECT_EQ(b->posted.size(), 2u);
  EXPECT_GT(budget_->Held(), 0u);
  for (const auto& m : {a, b, c}) m->posted.clear();
  EXPECT_EQ(budget_->Held(), 0u) << "the group keeps no line its members were sent";
}

TEST_F(GroupTest, PayloadThatCannotBeEncodedReachesNobody) {
  auto room = group();
  auto a = member(1);
  room->Join(a);
  const Payload tooLong{7, Data{{"text", std::string(kMaxDocumentSize, 'x')}}};
  codec::Result<std::size_t> sent = room->Broadcast(tooLong);
  EXPECT_TRUE(sent.error);
  EXPECT_EQ(sent.value, 0u);
  EXPECT_THAT(a->posted, IsEmpty());
}

// A member whose connection ends leaves, and the callback learns who and
// why; one that leaves of its own accord is not a connection's end.
TEST_F(GroupTest, MemberWhoseConnectionEndsLeavesWithItsCause) {
  auto room = group();
  auto a = member(1), b = member(2), c = member(3);
  for (const auto& m : {a, b, c}) room->Join(m);

  b->End(EndCause::kSlowReader);
  EXPECT_TRUE(room->Leave(*c));
  EXPECT_FALSE(room->Leave(*c));
  EXPECT_EQ(c->Watchers(), 0u);
  c->End(EndCause::kClosedByClient);

  EXPECT_THAT(left_, ElementsAre(Left{2, EndCause::kSlowReader}));
  EXPECT_THAT(room->Members(), ElementsAre(a));
  EXPECT_FALSE(room->Has(2));
  EXPECT_EQ(room->Broadcast(message_).value, 1u);
}

TEST_F(GroupTest, JoinsOnceAndNeverAfterItsConnectionEnded) {
  auto room = group();
  auto a = member(1), gone = member(2);
  gone->End(EndCause::kReset);
  EXPECT_TRUE(room->Join(a));
  EXPECT_FALSE(room->Join(a));
  EXPECT_FALSE(room->Join(gone));
  EXPECT_EQ(room->Size(), 1u);
  EXPECT_EQ(a->Watchers(), 1u);
}

// The callback may let go of the group it is told by (a room whose last
// member left), and a group that is gone is not told anything more.
TEST_F(GroupTest, CallbackMayDropItsGroup) {
  std::map<std::string, std::shared_ptr<Group>> rooms;
  auto a = member(1), b = member(2);
  rooms["lobby"] = NewGroup("lobby", [&rooms](const std::shared_ptr<Client>&, EndCause) {
    if (rooms.at("lobby")->Size() == 0) rooms.erase("lobby");
  });
  rooms["lobby"]->Join(a);
  a->End(EndCause::kClosedByClient);
  EXPECT_TRUE(rooms.empty());

  auto other = group("other");
  other->Join(b);
  other.reset();
  EXPECT_EQ(b->Watchers(), 0u);
  b->End(EndCause::kClosedByClient);
  EXPECT_THAT(left_, IsEmpty());
}

}  // namespace
}  // namespace sb::ipc
