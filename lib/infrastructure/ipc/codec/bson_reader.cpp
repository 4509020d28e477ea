#include "lib/infrastructure/ipc/codec/bson_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/infrastructure/ipc/codec/bson_types.h"

namespace sb::ipc::codec {
namespace {

// The first double above the int64 range.
constexpr double kCommandLimit = 9223372036854775808.0;

// The binary subtype whose bytes begin with their own length again.
constexpr std::uint8_t kOldBinarySubtype = 0x02;

std::uint32_t LoadUint32(const std::uint8_t* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint64_t LoadUint64(const std::uint8_t* bytes) {
  return LoadUint32(bytes) | static_cast<std::uint64_t>(LoadUint32(bytes + 4)) << 32;
}

std::string FormatDouble(double number) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, number);
  return std::string(text, result.ptr);
}

// A document of the input: its bytes from its length field to its closing byte.
struct DocumentBytes final {
  const std::uint8_t* data;
  std::uint32_t size;
};

// One element that has passed ReadElement.
struct Element final {
  BsonType type{};
  std::string_view key;
  const std::uint8_t* value = nullptr;
  std::uint32_t end = 0;  // the offset in its document where the next element starts

  bool HoldsDocument() const { return type == BsonType::kMap || type == BsonType::kList; }
  DocumentBytes Embedded() const { return {value, LoadUint32(value)}; }
};

// Marks a byte whose values have no fixed size, or that is no type.
constexpr std::uint8_t kNotFixed = 0xFF;

// FixedValueSize of every byte: one load for each element, where the switch
// would cost an indirect jump.
constexpr std::array<std::uint8_t, 256> kFixedSizes = [] {
  std::array<std::uint8_t, 256> sizes{};
  for (std::size_t byte = 0; byte < sizes.size(); ++byte) {
    sizes[byte] = FixedValueSize(static_cast<BsonType>(byte)).value_or(kNotFixed);
  }
  return sizes;
}();

// Offsets are 64 bits wide here, so no length read from the input can wrap them.
class ElementReader final {
 public:
  explicit ElementReader(DocumentBytes document) : bytes_(document.data), size_(document.size) {}

  // Reads the element at `start` and refuses it as libbson's iterator would:
  // its key must end, its value must end before the closing byte, the
  // lengths inside the value must agree and a boolean must be 0 or 1. The
  // closing byte itself, having no key, is refused too.
  bool ReadElement(std::uint32_t start, Element& element) const {
    const std::uint64_t key_end = FindZero(start + 1);
    if (key_end == size_) return false;
    const auto type = static_cast<BsonType>(bytes_[start]);
    const std::uint64_t end = ValueEnd(type, key_end + 1);
    if (end == kCorrupt) return false;
    const auto* key = reinterpret_cast<const char*>(bytes_ + start + 1);
    element = Element{type, std::string_view(key, key_end - start - 1), bytes_ + key_end + 1,
                      static_cast<std::uint32_t>(end)};
    return true;
  }

 private:
  // No value ends at offset 0, where the length field is.
  static constexpr std::uint64_t kCorrupt = 0;

  std::uint64_t ValueEnd(BsonType type, std::uint64_t value) const {
    const std::uint8_t fixed = kFixedSizes[static_cast<std::uint8_t>(type)];
    if (fixed == kNotFixed) return VariableValueEnd(type, value);
    if (!Fits(value, fixed)) return kCorrupt;
    if (type == BsonType::kBool && bytes_[value] > 1) return kCorrupt;
    return value + fixed;
  }

  std::uint64_t VariableValueEnd(BsonType type, std::uint64_t value) const {
    switch (type) {
      case BsonType::kText:
      case BsonType::kCode:
      case BsonType::kSymbol:
        return TextEnd(value);
      case BsonType::kMap:
      case BsonType::kList:
        return LengthEnd(value, 0);
      case BsonType::kBinary:
        return BinaryEnd(value);
      case BsonType::kRegex:
        return RegexEnd(value);
      case BsonType::kDbPointer:
        return DbPointerEnd(value);
      case BsonType::kCodeWithScope:
        return CodeWithScopeEnd(value);
      default:  // a byte that is no type
        return kCorrupt;
    }
  }

  // A length that counts the closing 0x00, the text, the 0x00.
  std::uint64_t TextEnd(std::uint64_t value) const {
    const std::uint64_t end = LengthEnd(value, 4);
    if (end == kCorrupt || end == value + 4 || bytes_[end - 1] != 0) return kCorrupt;
    return end;
  }

  // The length of the bytes, a subtype, the bytes.
  std::uint64_t BinaryEnd(std::uint64_t value) const {
    const std::uint64_t end = LengthEnd(value, 5);
    if (end == kCorrupt || bytes_[value + 4] != kOldBinarySubtype) return end;
    const std::uint64_t length = end - value - 5;
    if (length < 4 || LoadUint32(bytes_ + value + 5) + std::uint64_t{4} != length) return kCorrupt;
    return end;
  }

  // A pattern and its options, each closed by 0x00.
  std::uint64_t RegexEnd(std::uint64_t value) const {
    const std::uint64_t options_end = FindZero(FindZero(value) + 1);
    if (!Fits(options_end, 1)) return kCorrupt;
    return options_end + 1;
  }

  // A text, then an object id.
  std::uint64_t DbPointerEnd(std::uint64_t value) const {
    const std::uint64_t text_end = TextEnd(value);
    if (text_end == kCorrupt || !Fits(text_end, 12)) return kCorrupt;
    return text_end + 12;
  }

  // The length of the whole, a text and a document that fills the rest. The
  // text's closing 0x00 is not looked for, as libbson does not.
  std::uint64_t CodeWithScopeEnd(std::uint64_t value) const {
    const std::uint64_t end = LengthEnd(value, 0);
    if (end == kCorrupt || end - value < 14) return kCorrupt;
    const std::uint64_t length = end - value;
    const std::uint64_t text = LoadUint32(bytes_ + value + 4);
    if (text == 0 || text + 12 >= length) return kCorrupt;
    if (LoadUint32(bytes_ + value + 8 + text) != length - 8 - text) return kCorrupt;
    return end;
  }

  // Where a value ends whose length field, `extra` bytes short of its size,
  // starts it.
  std::uint64_t LengthEnd(std::uint64_t value, std::uint64_t extra) const {
    if (!Fits(value, 4)) return kCorrupt;
    const std::uint64_t size = extra + LoadUint32(bytes_ + value);
    if (!Fits(value, size)) return kCorrupt;
    return value + size;
  }

  // Whether `size` bytes from `at` end before the document's closing byte.
  bool Fits(std::uint64_t at, std::uint64_t size) const { return at + size < size_; }

  // The offset of the first 0x00 from `from` on, or the document's size.
  std::uint64_t FindZero(std::uint64_t from) const {
    while (from < size_ && bytes_[from] != 0) ++from;
    return std::min(from, size_);
  }

  const std::uint8_t* bytes_;
  std::uint64_t size_;
};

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

Error CannotDecode(const Element& element, std::string_view target) {
  return Error("cannot decode " + std::string(BsonTypeName(element.type)) + " into " +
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

Error ReadCommand(const Element& element, ipc::Command& command) {
  switch (element.type) {
    case BsonType::kInt32:
      return CommandFromInteger(static_cast<std::int32_t>(LoadUint32(element.value)), "int32",
                                command);
    case BsonType::kInt64:
      return CommandFromInteger(static_cast<std::int64_t>(LoadUint64(element.value)), "int64",
                                command);
    case BsonType::kDouble:
      return CommandFromDouble(std::bit_cast<double>(LoadUint64(element.value)), command);
    case BsonType::kBool:
      command = *element.value;
      return {};
    case BsonType::kNull:
    case BsonType::kUndefined:
      command = 0;
      return {};
    default:
      return CannotDecode(element, "command");
  }
}

// Checks documents in place and reports positions relative to the whole
// input. Nothing is copied: the data map is read later where it lies.
class Reader final {
 public:
  explicit Reader(std::string_view bytes)
      : origin_(reinterpret_cast<const std::uint8_t*>(bytes.data())), size_(bytes.size()) {}

  // `data` is left empty when the payload has no data document: a document
  // is never empty.
  Error Read(ipc::Command& command, std::string_view& data) {
    if (Error error = CheckTop()) return error;
    return ForEachElement(
        Whole(), [&](const Element& element) { return ReadField(element, command, data); });
  }

 private:
  Error ReadField(const Element& element, ipc::Command& command, std::string_view& data) {
    if (MatchesField(element.key, "command")) return ReadCommand(element, command);
    if (MatchesField(element.key, "data")) return ReadData(element, data);
    return Skip(element);
  }

  Error ReadData(const Element& element, std::string_view& data) {
    switch (element.type) {
      case BsonType::kMap: {
        const DocumentBytes map = element.Embedded();
        data = std::string_view(reinterpret_cast<const char*>(map.data), map.size);
        return CheckDocument(map, 1);
      }
      case BsonType::kNull:
      case BsonType::kUndefined:
        data = {};
        return {};
      default:
        return CannotDecode(element, "data");
    }
  }

  // A skipped document is not read, but its length must be sound, or the
  // elements after it would be read from the wrong place.
  Error Skip(const Element& element) {
    if (!element.HoldsDocument()) return {};
    return CheckFrame(element.Embedded());
  }

  // Walking an element checks it; a map or a list is walked in turn, so the
  // recursion is as deep as the nesting, which is bounded.
  Error CheckDocument(DocumentBytes document, int depth) {
    if (depth > kMaxNesting) {
      return Error("document at byte " + std::to_string(Offset(document.data)) +
                   " is nested deeper than " + std::to_string(kMaxNesting) + " levels");
    }
    if (Error error = CheckFrame(document)) return error;
    return ForEachElement(document, [&](const Element& element) {
      if (!element.HoldsDocument()) return Error();
      return CheckDocument(element.Embedded(), depth + 1);
    });
  }

  Error CheckTop() const {
    if (size_ < 4) {
      return Error("BSON data of " + std::to_string(size_) + " bytes holds no document");
    }
    const std::int64_t length = static_cast<std::int32_t>(LoadUint32(origin_));
    if (length != static_cast<std::int64_t>(size_)) {
      return Error("invalid document length " + std::to_string(length) + " for " +
                   std::to_string(size_) + " bytes");
    }
    return CheckFrame(Whole());
  }

  // Only once CheckTop has found the size to be the length field's.
  DocumentBytes Whole() const { return {origin_, static_cast<std::uint32_t>(size_)}; }

  // The length field is the document's size by now, inside its parent; what
  // is left is that it holds the length field and the closing 0x00.
  Error CheckFrame(DocumentBytes document) const {
    if (document.size < 5) {
      return Error("invalid document length " + std::to_string(document.size) + " at byte " +
                   std::to_string(Offset(document.data)));
    }
    if (document.data[document.size - 1] != 0) {
      return Error("document at byte " + std::to_string(Offset(document.data)) +
                   " does not end with 0x00");
    }
    return {};
  }

  // Calls visit for every element, then requires the walk to have stopped at
  // the document's closing 0x00: stopping anywhere else means a corrupt element.
  template <class Visit>
  Error ForEachElement(DocumentBytes document, Visit visit) {
    const ElementReader elements(document);
    std::uint32_t offset = 4;
    Element element;
    while (elements.ReadElement(offset, element)) {
      if (Error error = visit(element)) return error;
      offset = element.end;
    }
    if (offset + 1 == document.size) return {};
    return CorruptElement(document.data + offset);
  }

  Error CorruptElement(const std::uint8_t* element) const {
    const std::string at = std::to_string(Offset(element));
    if (*element == 0) return Error("unexpected end of document at byte " + at);
    const std::string_view type = BsonTypeName(static_cast<BsonType>(*element));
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
