/*
 * Encodes BSON in two ways. Lists of fields go through a writer that appends each element to one
 * growing string and patches every document's length in once its end is known. A payload has a
 * fixed shape, so its length is computed first and its leading bytes are laid out directly, with
 * the data map's existing bytes to follow them. Both ways refuse a document longer than a signed
 * 32-bit length can state, and both return failures as values beside an empty result.
 */
#include "lib/infrastructure/ipc/codec/bson_writer.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "lib/infrastructure/ipc/codec/bson_types.h"

namespace sb::ipc::codec {
namespace {

constexpr std::size_t kMaxDocumentSize = std::numeric_limits<std::int32_t>::max();
// The command travels as a signed int64; a larger one would read back as negative, which
// ReadPayload refuses.
constexpr ipc::Command kMaxCommand = std::numeric_limits<std::int64_t>::max();

// Writes `number` as BSON does, least significant byte first, and returns
// the end of what it wrote.
template <class Unsigned>
char* putLittleEndian(Unsigned number, char* out) {
  for (std::size_t i = 0; i < sizeof number; ++i) *out++ = static_cast<char>(number >> (8 * i));
  return out;
}

// Makes zero bytes visible in an error message: the three bytes a, 0x00, b come out as a\0b.
std::string ShowNul(std::string_view key) {
  std::string shown;
  for (char c : key) {
    if (c == '\0') {
      shown += "\\0";
    } else {
      shown += c;
    }
  }
  return shown;
}

// Appends BSON to one string. The first failure sticks and stops all further
// output, so the writing functions need not pass errors up and a document
// that is too large never grows past the limit.
class Writer final {
 public:
  Result<std::string> Write(std::span<const Field> fields) {
    WriteFields(fields);
    return Finish();
  }

 private:
  void WriteFields(std::span<const Field> fields) {
    const std::size_t document = BeginDocument();
    for (const Field& field : fields) WriteElement(field.key, field.value);
    EndDocument(document);
  }

  // Moves the buffer out, so a Writer serves for one document. After a failure the partial output
  // is dropped.
  Result<std::string> Finish() {
    if (error_) return {std::string(), error_};
    return {std::move(out_), {}};
  }

  void WriteList(const List& list) {
    const std::size_t document = BeginDocument();
    // A BSON array is a document whose keys are the decimal indexes "0", "1" and so on.
    for (std::size_t i = 0; i < list.size(); ++i) WriteElement(std::to_string(i), list[i]);
    EndDocument(document);
  }

  void WriteElement(std::string_view key, const Value& value) {
    // The overload is chosen by the alternative's exact type, so a new alternative of Value needs
    // its own WriteValue.
    std::visit([&](const auto& alternative) { WriteValue(key, alternative); }, value);
  }

  void WriteValue(std::string_view key, std::monostate) { WriteKey(BsonType::kNull, key); }

  void WriteValue(std::string_view key, const std::string& text) {
    // The length counts the closing 0x00: "abc" is written as 4, the three letters and the zero.
    WriteKey(BsonType::kText, key);
    // A text too long for its length field also makes the document too long.
    WriteInteger(static_cast<std::int32_t>(text.size() + 1));
    Append(text);
    AppendByte(0);
  }

  void WriteValue(std::string_view key, bool flag) {
    WriteKey(BsonType::kBool, key);
    AppendByte(flag ? 1 : 0);
  }

  void WriteValue(std::string_view key, std::int32_t number) {
    WriteKey(BsonType::kInt32, key);
    WriteInteger(number);
  }

  void WriteValue(std::string_view key, std::int64_t number) {
    WriteKey(BsonType::kInt64, key);
    WriteInteger(number);
  }

  void WriteValue(std::string_view key, double number) {
    WriteKey(BsonType::kDouble, key);
    WriteInteger(std::bit_cast<std::uint64_t>(number));
  }

  // A document is written as it is kept; one whose fields failed passes the failure on.
  void WriteValue(std::string_view key, const Document& map) {
    // Comes before WriteKey so that the map's own failure is reported ahead of one about its key.
    if (map.BuildError()) Fail(map.BuildError());
    WriteKey(BsonType::kMap, key);
    Append(map.View().bytes());
  }

  void WriteValue(std::string_view key, const List& list) {
    WriteKey(BsonType::kList, key);
    WriteList(list);
  }

  void WriteKey(BsonType type, std::string_view key) {
    // A key has no length field and ends at its first 0x00, so a zero inside it would make the
    // rest read as the value.
    if (key.find('\0') != std::string_view::npos) {
      Fail(Error("cannot encode key \"" + ShowNul(key) + "\": it contains a 0x00 byte"));
    }
    AppendByte(static_cast<char>(type));
    Append(key);
    AppendByte(0);
  }

  template <class Integer>
  void WriteInteger(Integer number) {
    char bytes[sizeof number];
    putLittleEndian(static_cast<std::make_unsigned_t<Integer>>(number), bytes);
    Append(std::string_view(bytes, sizeof bytes));
  }

  // Returns where the document's length field goes; EndDocument fills it.
  std::size_t BeginDocument() {
    // An offset, not a pointer, because appending may reallocate the string.
    const std::size_t start = out_.size();
    WriteInteger(std::int32_t{0});
    return start;
  }

  // The closing byte goes in first because the length counts it: a document without fields is 4 +
  // 1 = 5 bytes. After a failure the length field may never have been appended, so patching it
  // could write past the end.
  void EndDocument(std::size_t start) {
    AppendByte(0);
    if (error_) return;
    const auto length = static_cast<std::uint32_t>(out_.size() - start);
    for (std::size_t i = 0; i < 4; ++i) out_[start + i] = static_cast<char>(length >> (8 * i));
  }

  void AppendByte(char byte) { Append(std::string_view(&byte, 1)); }

  void Append(std::string_view bytes) {
    if (error_) return;
    // Subtracting cannot wrap, since the string never exceeds the limit.
    if (bytes.size() > kMaxDocumentSize - out_.size()) {
      Fail(Error("cannot encode a document longer than " + std::to_string(kMaxDocumentSize) +
                 " bytes"));
      return;
    }
    out_.append(bytes);
  }

  void Fail(Error error) {
    if (!error_) error_ = std::move(error);
  }

  std::string out_;
  Error error_;
};

}  // namespace

Result<std::string> WriteDocument(std::span<const Field> fields) { return Writer().Write(fields); }

Result<PayloadDocument> LayOutPayload(const ipc::Payload& payload) {
  if (payload.command > kMaxCommand) {
    return {{}, Error("cannot encode command " + std::to_string(payload.command) + ": above 2^63-1")};
  }
  PayloadDocument document{};
  if (payload.data) {
    if (const Error& error = payload.data->BuildError()) return {{}, error};
    document.data = payload.data->View().bytes();
  }
  // The extra 1 is the closing 0x00, which is in neither part.
  const std::size_t length = document.head.size() + document.data.size() + 1;
  if (length > kMaxDocumentSize) {
    return {{}, Error("cannot encode a document longer than " + std::to_string(kMaxDocumentSize) + " bytes")};
  }
  // Each key with the 0 byte that ends it.
  char* out = document.head.data();
  // The writes from here take 4 + 1 + 8 + 8 + 1 + 5 = 27 bytes and must fill the head exactly,
  // because the data's bytes come straight after it.
  out = putLittleEndian(static_cast<std::uint32_t>(length), out);
  *out++ = static_cast<char>(BsonType::kInt64);
  // The sizeof of a literal includes its terminator, so this copies 8 bytes.
  out = std::copy_n("command", sizeof "command", out);
  out = putLittleEndian(static_cast<std::uint64_t>(payload.command), out);
  *out++ = static_cast<char>(payload.data ? BsonType::kMap : BsonType::kNull);
  std::copy_n("data", sizeof "data", out);
  return {document, {}};
}

Result<std::string> WritePayload(const ipc::Payload& payload) {
  auto [document, error] = LayOutPayload(payload);
  if (error) return {std::string(), error};
  std::string bytes;
  bytes.reserve(document.head.size() + document.data.size() + 1);
  bytes.append(document.Head()).append(document.data).push_back(PayloadDocument::kEnd);
  return {std::move(bytes), {}};
}

}  // namespace sb::ipc::codec
