#include "lib/infrastructure/ipc/message_codec.h"

#include <utility>

#include "lib/infrastructure/ipc/codec/bson_writer.h"
#include "lib/infrastructure/ipc/protocol.h"

namespace sb::ipc {

// The document's text is written straight from its pieces: the data is not
// copied into a document first. No line longer than a reader takes is made.
codec::Result<std::string> Codec::Encode(const Payload& payload) const {
  auto [document, error] = codec::LayOutPayload(payload);
  if (error) return {std::string(), error};
  if (const std::size_t length = document.head.size() + document.data.size() + 1; length > kMaxDocumentSize) {
    return {std::string(), Error("cannot send a document of " + std::to_string(length) + " bytes: a line carries at most " +
                                 std::to_string(kMaxDocumentSize))};
  }
  return base64_codec_.EncodeLine({document.Head(), document.data, {&codec::PayloadDocument::kEnd, 1}});
}

codec::Result<Payload> Codec::Decode(std::string_view line) const {
  auto [bytes, error] = base64_codec_.Decode(line);
  if (error) return {Payload(), error};
  return bson_codec_.Decode(std::move(bytes));
}

}  // namespace sb::ipc
