#pragma once

#include <string>
#include <string_view>

#include "lib/infrastructure/ipc/codec/codec.h"

namespace sb::ipc::codec {

// Standard base64 (RFC 4648 alphabet, "=" padding) from bytes to text.
// Decoding is strict: padding is required, CR and LF are the only bytes
// skipped, and nothing but CR and LF may follow the padding.
class base64Codec final : public Codec<std::string, std::string, std::string_view> {
 public:
  Result<std::string> Encode(const std::string& bytes) const override;
  // The text followed by "\n", made in one piece.
  Result<std::string> EncodeLine(const std::string& bytes) const;
  Result<std::string> Decode(std::string_view text) const override;
};

}  // namespace sb::ipc::codec
