#include "lib/infrastructure/execution/standard_streams.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace sb::execution {
namespace {

// A service started with standard output closed: the socket it opens next
// must not take descriptor 1, where the log writes.
TEST(StandardStreamsTest, SocketDoesNotTakeAClosedStandardOutputsPlace) {
#ifdef _WIN32
  GTEST_SKIP() << "sockets are not numbered with the standard streams on Windows";
#else
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    ::close(1);
    KeepStandardStreamsOpen();
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    ::_exit(socket > 2 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

}  // namespace
}  // namespace sb::execution
