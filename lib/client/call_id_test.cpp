/*
 * Checks the id and error helpers on payloads built in memory, with no connection.
 */
#include "lib/client/call_id.h"

#include <gtest/gtest.h>

namespace sb::client {
namespace {

TEST(CallIdTest, AddsTheIdAfterTheCallersFields) {
  const ipc::Data data = WithId(ipc::Data{{"subject", std::string("news")}, {"id", std::string("mine")}}, 7);
  EXPECT_EQ(data.Find("subject")->Text(), "news");
  // The later of two keys is the one a reader finds.
  EXPECT_EQ(data.Find("id")->Int64(), 7);
  EXPECT_EQ(IdOf(ipc::Payload{1, data}), 7);
  EXPECT_EQ(WithId(std::nullopt, 8), (ipc::Data{{"id", std::int64_t{8}}}));
}

TEST(CallIdTest, ReadsAnIdOfEitherIntegerWidthAndNothingElse) {
  EXPECT_EQ(IdOf(ipc::Payload{1, ipc::Data{{"id", std::int32_t{5}}}}), 5);
  // This value does not fit in an int32, so it can only come back through the 64-bit read.
  EXPECT_EQ(IdOf(ipc::Payload{1, ipc::Data{{"id", std::int64_t{1} << 40}}}), std::int64_t{1} << 40);
  // Text is not parsed, even when it spells a number.
  EXPECT_EQ(IdOf(ipc::Payload{1, ipc::Data{{"id", std::string("5")}}}), std::nullopt);
  EXPECT_EQ(IdOf(ipc::Payload{1, std::nullopt}), std::nullopt);
}

TEST(CallIdTest, TakesTheServicesErrorText) {
  EXPECT_EQ(ServiceErrorOf(ipc::Payload{1, ipc::Data{{"error", std::string("no such room")}}}), "no such room");
  // An error that is not text is still reported, with a fixed sentence standing in for the missing
  // wording.
  EXPECT_EQ(ServiceErrorOf(ipc::Payload{1, ipc::Data{{"error", true}}}), "the service answered with an error");
  EXPECT_EQ(ServiceErrorOf(ipc::Payload{1, ipc::Data{{"ok", true}}}), std::nullopt);
}

}  // namespace
}  // namespace sb::client
