/*
 * Reads BSON in place: a DocumentView walks the bytes, and each element it yields is a key and a
 * ValueView pointing into them, decoded only when an accessor is called. The walk takes its
 * lengths from the bytes as they stand, so they must be well-formed before a view is made over
 * them. Equality uses the same walk and recurses through nested maps and lists. Document adds
 * ownership: it keeps a string and an offset, and makes a fresh view for each read.
 */
#include "lib/infrastructure/ipc/codec/document.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "lib/infrastructure/ipc/codec/bson_types.h"
#include "lib/infrastructure/ipc/codec/bson_writer.h"

namespace sb::ipc::codec {
namespace {

// The length field alone (5, itself included) and the closing 0x00. The explicit size is needed:
// without it the view would stop at the first 0x00.
constexpr std::string_view kEmptyDocument("\x05\x00\x00\x00\x00", 5);

std::uint32_t LoadUint32(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  // Little-endian. The top byte is widened to unsigned first, since shifting 0x80 or more by 24
  // would not fit an int.
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

std::uint64_t LoadUint64(const char* bytes) {
  return LoadUint32(bytes) | static_cast<std::uint64_t>(LoadUint32(bytes + 4)) << 32;
}

// The size of an element's value. Only for documents that passed
// validation, which has checked every length against its document.
std::size_t ValueSize(BsonType type, const char* value) {
  switch (type) {
    case BsonType::kText:
    case BsonType::kCode:
    case BsonType::kSymbol:
      // The stored length counts the closing 0x00 but not itself: "x" stores 2 and takes 6 bytes.
      return 4 + LoadUint32(value);
    case BsonType::kMap:
    case BsonType::kList:
    case BsonType::kCodeWithScope:
      // Here the stored length counts itself too, so an empty map gives 5.
      return LoadUint32(value);
    case BsonType::kBinary:
      // Four bytes of length and one of subtype, neither of them counted in the length.
      return 5 + LoadUint32(value);
    // Two strings one after the other, each ended by 0x00, with no length field.
    case BsonType::kRegex: {
      const std::size_t pattern = std::strlen(value) + 1;
      return pattern + std::strlen(value + pattern) + 1;
    }
    case BsonType::kDbPointer:
      return 4 + LoadUint32(value) + 12;
    default:  // validation has let through only types of a fixed size here
      return FixedValueSize(type).value_or(0);
  }
}

bool ListsEqual(DocumentView a, DocumentView b) {
  auto x = a.begin();
  auto y = b.begin();
  for (; x != a.end() && y != b.end(); ++x, ++y) {
    if (!((*x).value == (*y).value)) return false;
  }
  // Both must run out together: [1, 2] against [1] stops with x still short of its end.
  return x == a.end() && y == b.end();
}

// The entries that count, sorted by key: of a repeated key only the later.
std::vector<Entry> EffectiveEntries(DocumentView map) {
  std::vector<Entry> entries(map.begin(), map.end());
  // Stable, so equal keys stay in document order and the last of each run is the later one: a=1,
  // b=3, a=2 sorts to a=1, a=2, b=3 and leaves a=2, b=3.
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
  switch (type_) {
    case BsonType::kNull:
      return ValueKind::kNull;
    case BsonType::kText:
      return ValueKind::kText;
    case BsonType::kBool:
      return ValueKind::kBool;
    case BsonType::kInt32:
      return ValueKind::kInt32;
    case BsonType::kInt64:
      return ValueKind::kInt64;
    case BsonType::kDouble:
      return ValueKind::kDouble;
    case BsonType::kMap:
      return ValueKind::kMap;
    case BsonType::kList:
      return ValueKind::kList;
    default:
      return ValueKind::kOther;
  }
}

std::optional<std::string_view> ValueView::Text() const {
  if (type_ != BsonType::kText) return std::nullopt;
  // A length field, the text, a closing 0x00.
  return bytes_.substr(4, bytes_.size() - 5);
}

std::optional<bool> ValueView::Bool() const {
  if (type_ != BsonType::kBool) return std::nullopt;
  return bytes_[0] != 0;
}

std::optional<std::int32_t> ValueView::Int32() const {
  if (type_ != BsonType::kInt32) return std::nullopt;
  return static_cast<std::int32_t>(LoadUint32(bytes_.data()));
}

std::optional<std::int64_t> ValueView::Int64() const {
  if (type_ != BsonType::kInt64) return std::nullopt;
  return static_cast<std::int64_t>(LoadUint64(bytes_.data()));
}

std::optional<double> ValueView::Double() const {
  if (type_ != BsonType::kDouble) return std::nullopt;
  return std::bit_cast<double>(LoadUint64(bytes_.data()));
}

DocumentView ValueView::Map() const {
  if (type_ != BsonType::kMap) return DocumentView();
  return DocumentView(bytes_);
}

DocumentView ValueView::List() const {
  if (type_ != BsonType::kList) return DocumentView();
  return DocumentView(bytes_);
}

bool operator==(const ValueView& a, const ValueView& b) {
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case BsonType::kMap:
      return DocumentView(a.bytes_) == DocumentView(b.bytes_);
    case BsonType::kList:
      return ListsEqual(DocumentView(a.bytes_), DocumentView(b.bytes_));
    case BsonType::kDouble:  // 0.0 equals -0.0, and NaN nothing
      return *a.Double() == *b.Double();
    default:
      return a.bytes_ == b.bytes_;
  }
}

Entry DocumentView::Iterator::operator*() const {
  const char* element = document_ + offset_;
  const std::string_view key(element + 1);
  const char* value = element + 1 + key.size() + 1;
  const auto type = static_cast<BsonType>(*element);
  const std::size_t size = ValueSize(type, value);
  // The type byte, the key and its 0x00 come before the value. An int32 under key "a" at offset 4
  // has its value at 7 and the next element at 11.
  next_ = value + size - document_;
  return Entry{key, ValueView(type, std::string_view(value, size))};
}

DocumentView::Iterator& DocumentView::Iterator::operator++() {
  // Zero means this element has not been read yet; no element starts there, as the length field
  // does. Reading it sets next_.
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

// Runs to the end instead of stopping at the first match, because a later value replaces an
// earlier one.
std::optional<ValueView> DocumentView::Find(std::string_view key) const {
  std::optional<ValueView> found;
  for (const Entry& entry : *this) {
    if (entry.key == key) found = entry.value;
  }
  return found;
}

bool operator==(const DocumentView& a, const DocumentView& b) {
  // An invalid view and an empty map both yield no entries, so only this check tells them apart.
  if (static_cast<bool>(a) != static_cast<bool>(b)) return false;
  const std::vector<Entry> x = EffectiveEntries(a);
  const std::vector<Entry> y = EffectiveEntries(b);
  return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const Entry& p, const Entry& q) {
    return p.key == q.key && p.value == q.value;
  });
}

namespace internal {

DocumentBytes::DocumentBytes() : storage_(kEmptyDocument) {}

DocumentBytes::DocumentBytes(std::span<const Field> fields) : DocumentBytes(WriteDocument(fields)) {}

// Relies on storage_ being declared before build_error_: the error is tested first and moved from
// afterwards.
DocumentBytes::DocumentBytes(Result<std::string> written)
    : storage_(written.error ? std::string(kEmptyDocument) : std::move(written.value)),
      build_error_(std::move(written.error)) {}

}  // namespace internal

Document::Document(DocumentView view)
    : FieldConstructors(view ? Result<std::string>{std::string(view.bytes()), Error()}
                             : Result<std::string>{{}, Error("cannot copy an invalid document view")}) {}

// Takes the string over without shifting its bytes, so whatever precedes the document stays in
// memory with it. The caller must have validated the bytes at `offset`.
Document Document::Adopt(std::string storage, std::size_t offset) {
  Document document;
  document.storage_ = std::move(storage);
  document.offset_ = offset;
  return document;
}

// Built anew on each call, since moving a Document may move its bytes. The document's own length
// field sets the size, so bytes after it in storage_ are left out.
DocumentView Document::View() const {
  const char* start = storage_.data() + offset_;
  return DocumentView(std::string_view(start, LoadUint32(start)));
}

bool operator==(const Document& a, const Document& b) {
  // A document that failed to build holds the same bytes as an empty one; the error text keeps
  // them apart.
  return a.build_error_.Text() == b.build_error_.Text() && a.View() == b.View();
}

}  // namespace sb::ipc::codec
