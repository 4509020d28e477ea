#include "lib/infrastructure/ipc/message_codec.h"

#include <utility>

#include "lib/infrastructure/ipc/codec/bson_writer.h"

namespace sb::ipc {

// The document's text is written straight from its pieces: the data is not
// copied into a document first.
codec::Result<std::string> Codec::Encode(const Payload& payload) const {
  auto [document, error] = codec::LayOutPayload(payload);
  if (error) return {std::string(), error};
  return base64_codec_.EncodeLine({document.Head(), document.data, {&codec::PayloadDocument::kEnd, 1}});
}

codec::Result<Payload> Codec::Decode(std::string_view line) const {
  auto [bytes, error] = base64_codec_.Decode(line);
  if (error) return {Payload(), error};
  return bson_codec_.Decode(std::move(bytes));
}

}  // namespace sb::ipc
