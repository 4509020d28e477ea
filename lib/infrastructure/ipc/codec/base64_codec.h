#pragma once

#include <initializer_list>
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
  // The text of `pieces` one after the other, followed by "\n", made in
  // one piece without joining them first.
  Result<std::string> EncodeLine(std::initializer_list<std::string_view> pieces) const;
  Result<std::string> Decode(std::string_view text) const override;
};

}  // namespace sb::ipc::codec
