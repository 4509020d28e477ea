#include "lib/infrastructure/ipc/codec/bson_reader.h"

#include <bson/bson.h>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace sb::ipc::codec {
namespace {

// Deeper documents are refused: checking, comparing and rendering a value
// recurse once per level, and a crafted line could otherwise exhaust the stack.
constexpr int kMaxNesting = 100;

// The first double above the int64 range.
constexpr double kCommandLimit = 9223372036854775808.0;

constexpr std::pair<bson_type_t, std::string_view> kTypeNames[] = {
    {BSON_TYPE_DOUBLE, "double"},
    {BSON_TYPE_UTF8, "string"},
    {BSON_TYPE_DOCUMENT, "document"},
    {BSON_TYPE_ARRAY, "array"},
    {BSON_TYPE_BINARY, "binary"},
    {BSON_TYPE_UNDEFINED, "undefined"},
    {BSON_TYPE_OID, "objectId"},
    {BSON_TYPE_BOOL, "boolean"},
    {BSON_TYPE_DATE_TIME, "date-time"},
    {BSON_TYPE_NULL, "null"},
    {BSON_TYPE_REGEX, "regex"},
    {BSON_TYPE_DBPOINTER, "dbPointer"},
    {BSON_TYPE_CODE, "javascript"},
    {BSON_TYPE_SYMBOL, "symbol"},
    {BSON_TYPE_CODEWSCOPE, "javascript with scope"},
    {BSON_TYPE_INT32, "int32"},
    {BSON_TYPE_TIMESTAMP, "timestamp"},
    {BSON_TYPE_INT64, "int64"},
    {BSON_TYPE_DECIMAL128, "decimal128"},
    {BSON_TYPE_MAXKEY, "maxKey"},
    {BSON_TYPE_MINKEY, "minKey"},
};

// Empty for a byte that is no BSON type.
std::string_view TypeName(std::uint8_t type) {
  for (const auto& [known, name] : kTypeNames) {
    if (known == type) return name;
  }
  return {};
}

std::int32_t LoadInt32(const std::uint8_t* bytes) {
  return static_cast<std::int32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 |
                                   static_cast<std::uint32_t>(bytes[3]) << 24);
}

std::string FormatDouble(double number) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, number);
  return std::string(text, result.ptr);
}

std::string_view KeyOf(const bson_iter_t& it) {
  return std::string_view(bson_iter_key(&it), bson_iter_key_len(&it));
}

// `field` is lower case, so this is the exact match and the match after
// lower-casing at once. ASCII lower-casing is enough: no other character
// lower-cases to a letter of "command" or "data".
bool MatchesField(std::string_view key, std::string_view field) {
  if (key.size() != field.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != field[i]) return false;
  }
  return true;
}

Error CannotDecode(const bson_iter_t& it, std::string_view target) {
  return Error("cannot decode " + std::string(TypeName(bson_iter_type(&it))) + " into " +
               std::string(target));
}

Error CommandFromInteger(std::int64_t number, std::string_view type, ipc::Command& command) {
  if (number < 0) {
    return Error("cannot decode negative " + std::string(type) + " " + std::to_string(number) +
                 " into command");
  }
  command = static_cast<ipc::Command>(number);
  return {};
}

Error CommandFromDouble(double number, ipc::Command& command) {
  if (!(number >= 0 && number < kCommandLimit && std::trunc(number) == number)) {
    return Error("cannot decode double " + FormatDouble(number) + " into command");
  }
  command = static_cast<ipc::Command>(number);
  return {};
}

Error ReadCommand(const bson_iter_t& it, ipc::Command& command) {
  switch (bson_iter_type(&it)) {
    case BSON_TYPE_INT32:
      return CommandFromInteger(bson_iter_int32(&it), "int32", command);
    case BSON_TYPE_INT64:
      return CommandFromInteger(bson_iter_int64(&it), "int64", command);
    case BSON_TYPE_DOUBLE:
      return CommandFromDouble(bson_iter_double(&it), command);
    case BSON_TYPE_BOOL:
      command = bson_iter_bool(&it) ? 1 : 0;
      return {};
    case BSON_TYPE_NULL:
    case BSON_TYPE_UNDEFINED:
      command = 0;
      return {};
    default:
      return CannotDecode(it, "command");
  }
}

// Checks documents with libbson's iterator, which bounds-checks every
// element against its document, and reports positions relative to the
// whole input. Nothing is copied: the data map is read later where it lies.
class Reader final {
 public:
  explicit Reader(std::string_view bytes)
      : origin_(reinterpret_cast<const std::uint8_t*>(bytes.data())), size_(bytes.size()) {}

  // `data` is left empty when the payload has no data document: a document
  // is never empty.
  Error Read(ipc::Command& command, std::string_view& data) {
    bson_iter_t top;
    if (Error error = OpenTop(top)) return error;
    return ForEachElement(top, [&](const bson_iter_t& it) { return ReadField(it, command, data); });
  }

 private:
  Error ReadField(const bson_iter_t& it, ipc::Command& command, std::string_view& data) {
    const std::string_view key = KeyOf(it);
    if (MatchesField(key, "command")) return ReadCommand(it, command);
    if (MatchesField(key, "data")) return ReadData(it, data);
    return Skip(it);
  }

  Error ReadData(const bson_iter_t& it, std::string_view& data) {
    switch (bson_iter_type(&it)) {
      case BSON_TYPE_DOCUMENT:
        data = std::string_view(reinterpret_cast<const char*>(it.raw + it.d1),
                                it.next_off - it.d1);
        return CheckDocument(it, 1);
      case BSON_TYPE_NULL:
      case BSON_TYPE_UNDEFINED:
        data = {};
        return {};
      default:
        return CannotDecode(it, "data");
    }
  }

  // A skipped document is not read, but its length must be sound, or the
  // elements after it would be read from the wrong place.
  Error Skip(const bson_iter_t& it) {
    const bson_type_t type = bson_iter_type(&it);
    if (type != BSON_TYPE_DOCUMENT && type != BSON_TYPE_ARRAY) return {};
    bson_iter_t child;
    return OpenEmbedded(it, child);
  }

  // Walking an element checks it; a map or a list is walked in turn, so the
  // recursion is as deep as the nesting, which is bounded.
  Error CheckDocument(const bson_iter_t& it, int depth) {
    bson_iter_t child;
    if (Error error = OpenNested(it, depth, child)) return error;
    return ForEachElement(child, [&](const bson_iter_t& element) {
      // The element has just been checked: its type byte may be read directly.
      const bson_type_t type = bson_iter_type_unsafe(&element);
      if (type != BSON_TYPE_DOCUMENT && type != BSON_TYPE_ARRAY) return Error();
      return CheckDocument(element, depth + 1);
    });
  }

  Error OpenTop(bson_iter_t& it) {
    if (size_ < 4) {
      return Error("BSON data of " + std::to_string(size_) + " bytes holds no document");
    }
    const std::int64_t length = LoadInt32(origin_);
    if (length != static_cast<std::int64_t>(size_)) {
      return Error("invalid document length " + std::to_string(length) + " for " +
                   std::to_string(size_) + " bytes");
    }
    return Open(origin_, static_cast<std::uint32_t>(size_), it);
  }

  Error OpenNested(const bson_iter_t& parent, int depth, bson_iter_t& child) {
    if (depth > kMaxNesting) {
      return Error("document at byte " + std::to_string(Offset(parent.raw + parent.d1)) +
                   " is nested deeper than " + std::to_string(kMaxNesting) + " levels");
    }
    return OpenEmbedded(parent, child);
  }

  // libbson has already checked that the embedded length stays inside the parent.
  Error OpenEmbedded(const bson_iter_t& parent, bson_iter_t& child) {
    return Open(parent.raw + parent.d1, parent.next_off - parent.d1, child);
  }

  Error Open(const std::uint8_t* document, std::uint32_t length, bson_iter_t& it) {
    if (length < 5) {
      return Error("invalid document length " + std::to_string(length) + " at byte " +
                   std::to_string(Offset(document)));
    }
    // The length is sound by now; what libbson can still refuse is the last byte.
    if (!bson_iter_init_from_data(&it, document, length)) {
      return Error("document at byte " + std::to_string(Offset(document)) +
                   " does not end with 0x00");
    }
    return {};
  }

  // Calls visit for every element, then requires the walk to have stopped at
  // the document's closing 0x00: stopping anywhere else means a corrupt element.
  template <class Visit>
  Error ForEachElement(bson_iter_t& it, Visit visit) {
    const std::uint8_t* document = it.raw;
    const std::uint32_t length = it.len;
    while (bson_iter_next(&it)) {
      if (Error error = visit(it)) return error;
    }
    const std::uint32_t stop = bson_iter_offset(&it);
    if (stop + 1 == length) return {};
    return CorruptElement(document + stop);
  }

  Error CorruptElement(const std::uint8_t* element) const {
    const std::string at = std::to_string(Offset(element));
    if (*element == 0) return Error("unexpected end of document at byte " + at);
    const std::string_view type = TypeName(*element);
    if (type.empty()) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", *element);
      return Error("unknown BSON element type " + std::string(hex) + " at byte " + at);
    }
    return Error("corrupt " + std::string(type) + " element at byte " + at);
  }

  std::size_t Offset(const std::uint8_t* position) const { return position - origin_; }

  const std::uint8_t* origin_;
  std::size_t size_;
};

}  // namespace

Error ReadPayload(std::string bytes, ipc::Payload& payload) {
  std::string_view data;
  if (Error error = Reader(bytes).Read(payload.command, data)) return error;
  if (data.empty()) return {};
  const std::size_t data_offset = data.data() - bytes.data();
  payload.data = ipc::Data::Adopt(std::move(bytes), data_offset);
  return {};
}

}  // namespace sb::ipc::codec
