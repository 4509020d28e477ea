#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "lib/infrastructure/ipc/protocol.h"

namespace sb::client {

// Cuts the bytes read from a socket into lines, refusing a line as soon as
// its unfinished text passes the limit: a peer cannot make the client hold
// more than about one line's worth, whatever it sends.
class LineSplitter final {
 public:
  enum class Status { kLine, kNeedMore, kTooLong };

  explicit LineSplitter(std::size_t max_text = ipc::kMaxLineText) : max_text_(max_text) {}

  // Room for the next read; Commit says how much of it was filled.
  std::span<char> Space();
  void Commit(std::size_t count);

  // kLine sets `text` to the next line without its "\r\n" or "\n"; the text
  // stays valid until the next call of Space.
  Status Next(std::string_view& text);

 private:
  static constexpr std::size_t kMinRead = 16 * 1024;

  bool UnfinishedTooLong() const;

  std::size_t max_text_;
  std::string buffer_;
  std::size_t begin_ = 0;    // the first byte not yet given out
  std::size_t end_ = 0;      // one past the last byte read
  std::size_t scanned_ = 0;  // bytes before this hold no "\n" of the unfinished line
};

}  // namespace sb::client
