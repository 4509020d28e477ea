#include "lib/client/line_splitter.h"

#include <algorithm>
#include <cstring>

namespace sb::client {

std::span<char> LineSplitter::Space() {
  const std::size_t unfinished = end_ - begin_;
  // Moving the unfinished bytes to the front keeps the buffer as large as one line needs.
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, unfinished);
    scanned_ -= begin_;
    begin_ = 0;
    end_ = unfinished;
  }
  if (buffer_.size() - end_ < kMinRead) buffer_.resize(std::max(2 * buffer_.size(), end_ + kMinRead));
  return std::span<char>(buffer_.data() + end_, buffer_.size() - end_);
}

void LineSplitter::Commit(std::size_t count) { end_ += count; }

LineSplitter::Status LineSplitter::Next(std::string_view& text) {
  const char* data = buffer_.data();
  const void* found = std::memchr(data + scanned_, '\n', end_ - scanned_);
  if (found == nullptr) {
    scanned_ = end_;
    return UnfinishedTooLong() ? Status::kTooLong : Status::kNeedMore;
  }
  const std::size_t newline = static_cast<std::size_t>(static_cast<const char*>(found) - data);
  std::size_t length = newline - begin_;
  if (length > 0 && data[newline - 1] == '\r') --length;
  text = std::string_view(data + begin_, length);
  begin_ = scanned_ = newline + 1;
  return length > max_text_ ? Status::kTooLong : Status::kLine;
}

// One byte more than the limit may be the "\r" before the "\n".
bool LineSplitter::UnfinishedTooLong() const {
  const std::size_t unfinished = end_ - begin_;
  if (unfinished <= max_text_) return false;
  return unfinished > max_text_ + 1 || buffer_[end_ - 1] != '\r';
}

}  // namespace sb::client
