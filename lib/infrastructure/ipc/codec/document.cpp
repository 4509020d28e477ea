#include "lib/infrastructure/ipc/codec/document.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "lib/infrastructure/ipc/codec/bson_writer.h"

namespace sb::ipc::codec {
namespace {

// BSON element types, as the first byte of an element gives them.
enum : std::uint8_t {
  kDouble = 0x01,
  kText = 0x02,
  kMap = 0x03,
  kList = 0x04,
  kBinary = 0x05,
  kObjectId = 0x07,
  kBool = 0x08,
  kDateTime = 0x09,
  kNull = 0x0A,
  kRegex = 0x0B,
  kDbPointer = 0x0C,
  kCode = 0x0D,
  kSymbol = 0x0E,
  kCodeWithScope = 0x0F,
  kInt32 = 0x10,
  kTimestamp = 0x11,
  kInt64 = 0x12,
  kDecimal128 = 0x13,
};

constexpr std::string_view kEmptyDocument("\x05\x00\x00\x00\x00", 5);

std::uint32_t LoadUint32(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

std::uint64_t LoadUint64(const char* bytes) {
  return LoadUint32(bytes) | static_cast<std::uint64_t>(LoadUint32(bytes + 4)) << 32;
}

// The size of an element's value. Only for documents that passed
// validation, which has checked every length against its document.
std::size_t ValueSize(std::uint8_t type, const char* value) {
  switch (type) {
    case kDouble:
    case kDateTime:
    case kTimestamp:
    case kInt64:
      return 8;
    case kText:
    case kCode:
    case kSymbol:
      return 4 + LoadUint32(value);
    case kMap:
    case kList:
    case kCodeWithScope:
      return LoadUint32(value);
    case kBinary:
      return 5 + LoadUint32(value);
    case kObjectId:
      return 12;
    case kBool:
      return 1;
    case kRegex: {
      const std::size_t pattern = std::strlen(value) + 1;
      return pattern + std::strlen(value + pattern) + 1;
    }
    case kDbPointer:
      return 4 + LoadUint32(value) + 12;
    case kInt32:
      return 4;
    case kDecimal128:
      return 16;
    default:  // undefined, null, min key, max key
      return 0;
  }
}

bool ListsEqual(DocumentView a, DocumentView b) {
  auto x = a.begin();
  auto y = b.begin();
  for (; x != a.end() && y != b.end(); ++x, ++y) {
    if (!((*x).value == (*y).value)) return false;
  }
  return x == a.end() && y == b.end();
}

// The entries that count, sorted by key: of a repeated key only the later.
std::vector<Entry> EffectiveEntries(DocumentView map) {
  std::vector<Entry> entries(map.begin(), map.end());
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.key < b.key; });
  std::vector<Entry> effective;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 == entries.size() || entries[i + 1].key != entries[i].key) {
      effective.push_back(entries[i]);
    }
  }
  return effective;
}

}  // namespace

ValueKind ValueView::kind() const {
  switch (bson_type_) {
    case kNull:
      return ValueKind::kNull;
    case kText:
      return ValueKind::kText;
    case kBool:
      return ValueKind::kBool;
    case kInt32:
      return ValueKind::kInt32;
    case kInt64:
      return ValueKind::kInt64;
    case kDouble:
      return ValueKind::kDouble;
    case kMap:
      return ValueKind::kMap;
    case kList:
      return ValueKind::kList;
    default:
      return ValueKind::kOther;
  }
}

std::optional<std::string_view> ValueView::Text() const {
  if (bson_type_ != kText) return std::nullopt;
  // A length field, the text, a closing 0x00.
  return bytes_.substr(4, bytes_.size() - 5);
}

std::optional<bool> ValueView::Bool() const {
  if (bson_type_ != kBool) return std::nullopt;
  return bytes_[0] != 0;
}

std::optional<std::int32_t> ValueView::Int32() const {
  if (bson_type_ != kInt32) return std::nullopt;
  return static_cast<std::int32_t>(LoadUint32(bytes_.data()));
}

std::optional<std::int64_t> ValueView::Int64() const {
  if (bson_type_ != kInt64) return std::nullopt;
  return static_cast<std::int64_t>(LoadUint64(bytes_.data()));
}

std::optional<double> ValueView::Double() const {
  if (bson_type_ != kDouble) return std::nullopt;
  return std::bit_cast<double>(LoadUint64(bytes_.data()));
}

std::optional<DocumentView> ValueView::Map() const {
  if (bson_type_ != kMap) return std::nullopt;
  return DocumentView(bytes_);
}

std::optional<DocumentView> ValueView::List() const {
  if (bson_type_ != kList) return std::nullopt;
  return DocumentView(bytes_);
}

bool operator==(const ValueView& a, const ValueView& b) {
  if (a.bson_type_ != b.bson_type_) return false;
  switch (a.bson_type_) {
    case kMap:
      return DocumentView(a.bytes_) == DocumentView(b.bytes_);
    case kList:
      return ListsEqual(DocumentView(a.bytes_), DocumentView(b.bytes_));
    case kDouble:  // 0.0 equals -0.0, and NaN nothing
      return *a.Double() == *b.Double();
    default:
      return a.bytes_ == b.bytes_;
  }
}

Entry DocumentView::Iterator::operator*() const {
  const char* element = document_ + offset_;
  const std::string_view key(element + 1);
  const char* value = element + 1 + key.size() + 1;
  const auto type = static_cast<std::uint8_t>(*element);
  const std::size_t size = ValueSize(type, value);
  next_ = value + size - document_;
  return Entry{key, ValueView(type, std::string_view(value, size))};
}

DocumentView::Iterator& DocumentView::Iterator::operator++() {
  if (next_ == 0) **this;
  offset_ = next_;
  next_ = 0;
  return *this;
}

DocumentView::Iterator DocumentView::Iterator::operator++(int) {
  Iterator before = *this;
  ++*this;
  return before;
}

std::optional<ValueView> DocumentView::Find(std::string_view key) const {
  std::optional<ValueView> found;
  for (const Entry& entry : *this) {
    if (entry.key == key) found = entry.value;
  }
  return found;
}

bool operator==(const DocumentView& a, const DocumentView& b) {
  const std::vector<Entry> x = EffectiveEntries(a);
  const std::vector<Entry> y = EffectiveEntries(b);
  return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const Entry& p, const Entry& q) {
    return p.key == q.key && p.value == q.value;
  });
}

Document::Document() : Document(std::string(kEmptyDocument), 0) {}

Document::Document(std::initializer_list<Field> fields)
    : Document(std::span<const Field>(fields.begin(), fields.size())) {}

Document::Document(std::span<const Field> fields) : Document(WriteDocument(fields)) {}

Document::Document(Result<std::string> written)
    : storage_(written.error ? std::string(kEmptyDocument) : std::move(written.value)),
      build_error_(std::move(written.error)) {}

Document::Document(std::string storage, std::size_t offset)
    : storage_(std::move(storage)), offset_(offset) {}

Document Document::Adopt(std::string storage, std::size_t offset) {
  return Document(std::move(storage), offset);
}

DocumentView Document::View() const {
  const char* start = storage_.data() + offset_;
  return DocumentView(std::string_view(start, LoadUint32(start)));
}

bool operator==(const Document& a, const Document& b) {
  return a.build_error_.Text() == b.build_error_.Text() && a.View() == b.View();
}

}  // namespace sb::ipc::codec
