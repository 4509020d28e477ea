#pragma once

#include <cstddef>
#include <cstdint>
#include <array>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/infrastructure/errors/error.h"
#include "lib/infrastructure/ipc/codec/bson_types.h"
#include "lib/infrastructure/ipc/codec/codec.h"

namespace sb::ipc {
struct Payload;
}  // namespace sb::ipc

namespace sb::ipc::codec {

enum class ValueKind { kNull, kText, kBool, kInt32, kInt64, kDouble, kMap, kList, kOther };

class DocumentView;

// One value of a well-formed document, read where it lies: valid only while
// the document's bytes live. The typed accessors give nothing for a value
// of another kind.
class ValueView final {
 public:
  // `bytes` are the value's bytes as on the wire, after the element's key.
  ValueView(BsonType type, std::string_view bytes) : type_(type), bytes_(bytes) {}

  ValueKind kind() const;
  std::uint8_t bson_type() const { return static_cast<std::uint8_t>(type_); }
  std::string_view bytes() const { return bytes_; }

  bool IsNull() const { return kind() == ValueKind::kNull; }
  std::optional<std::string_view> Text() const;
  std::optional<bool> Bool() const;
  std::optional<std::int32_t> Int32() const;
  std::optional<std::int64_t> Int64() const;
  std::optional<double> Double() const;
  // An invalid view for a value of another kind. A view, not an optional of
  // one, so that `for (auto entry : *value.List())` ranges over a live object.
  DocumentView Map() const;
  DocumentView List() const;

  // The same kind and value; maps compare as maps, lists item by item.
  friend bool operator==(const ValueView& a, const ValueView& b);

 private:
  BsonType type_;
  std::string_view bytes_;
};

struct Entry final {
  std::string_view key;
  ValueView value;
};

// The elements of a well-formed BSON document, in their order. A map's key
// may occur more than once: the later value is the one that counts, and
// Find gives it; iteration shows every element. A default-made view is
// invalid (false, no elements), as a value's Map or List of another kind is;
// * and -> read a view as an optional would and give the view itself.
class DocumentView final {
 public:
  class Iterator final {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Entry;

    Iterator() = default;
    Iterator(const char* document, std::size_t offset) : document_(document), offset_(offset) {}

    Entry operator*() const;
    Iterator& operator++();
    Iterator operator++(int);
    friend bool operator==(const Iterator& a, const Iterator& b) {
      return a.document_ == b.document_ && a.offset_ == b.offset_;
    }

   private:
    const char* document_ = nullptr;
    std::size_t offset_ = 0;
    // Where the next element starts, once reading this one has found it: a
    // loop that reads each element then steps reads its key and size once.
    mutable std::size_t next_ = 0;
  };

  DocumentView() = default;
  explicit DocumentView(std::string_view bytes) : bytes_(bytes) {}

  explicit operator bool() const { return bytes_.data() != nullptr; }
  const DocumentView& operator*() const& { return *this; }
  // A copy from a temporary, which a range-for then keeps alive.
  DocumentView operator*() const&& { return *this; }
  const DocumentView* operator->() const { return this; }

  Iterator begin() const { return Iterator(bytes_.data(), *this ? 4 : 0); }
  Iterator end() const { return Iterator(bytes_.data(), *this ? bytes_.size() - 1 : 0); }
  bool empty() const { return bytes_.size() <= 5; }
  std::string_view bytes() const { return bytes_; }

  std::optional<ValueView> Find(std::string_view key) const;

  // As maps: the same keys with equal values, in any order.
  friend bool operator==(const DocumentView& a, const DocumentView& b);

 private:
  std::string_view bytes_;
};

struct Field;

namespace internal {

// What a Document holds: a well-formed document at `offset_` in `storage_`,
// or the empty document and why its fields could not be written.
class DocumentBytes {
 protected:
  DocumentBytes();
  explicit DocumentBytes(std::span<const Field> fields);
  explicit DocumentBytes(Result<std::string> written);

  std::string storage_;
  std::size_t offset_ = 0;
  Error build_error_;
};

template <std::size_t, typename T>
struct EachOf {
  using type = T;
};

// A constructor for each count of fields up to N, each field a parameter of
// its own, so that a braced list of fields builds no std::initializer_list:
// g++ 12 cannot keep a list's array in a coroutine frame ("array used as
// initializer"), and a list in a co_await's operand would not compile.
template <std::size_t N, typename = std::make_index_sequence<N>>
class FieldConstructors;

template <>
class FieldConstructors<0> : public DocumentBytes {
 protected:
  using DocumentBytes::DocumentBytes;
};

template <std::size_t N, std::size_t... I>
class FieldConstructors<N, std::index_sequence<I...>> : public FieldConstructors<N - 1> {
  using Fewer = FieldConstructors<N - 1>;

 public:
  FieldConstructors(typename EachOf<I, Field>::type... fields)
      : Fewer(std::span<const Field>(std::array<Field, N>{std::move(fields)...})) {}

 protected:
  using Fewer::Fewer;
};

}  // namespace internal

// The most fields a Document takes one by one, as in Data{{"a", 1}, {"b", 2}};
// more come as a span of them.
inline constexpr std::size_t kMaxListedFields = 16;

// A BSON document that owns its bytes and reads them in place, so holding
// one costs its size. It is made from fields, copied from a view or made by
// the decoder from bytes it has validated, so its bytes are always well-formed.
class Document final : public internal::FieldConstructors<kMaxListedFields> {
 public:
  using FieldConstructors::FieldConstructors;
  Document() = default;
  explicit Document(std::span<const Field> fields) : FieldConstructors(fields) {}
  // An owned copy of a received map: its bytes, one allocation. A copy of
  // an invalid view is empty and has a BuildError.
  explicit Document(DocumentView view);

  DocumentView View() const;
  DocumentView::Iterator begin() const { return View().begin(); }
  DocumentView::Iterator end() const { return View().end(); }
  bool empty() const { return View().empty(); }
  std::optional<ValueView> Find(std::string_view key) const { return View().Find(key); }

  // Set when the fields could not be written (a key with a 0x00 byte, a
  // document too long); the document is then empty and cannot be encoded.
  const Error& BuildError() const { return build_error_; }

  friend bool operator==(const Document& a, const Document& b);

 private:
  friend Error ReadPayload(std::string bytes, ipc::Payload& payload);

  // `storage` holds a validated document at `offset`.
  static Document Adopt(std::string storage, std::size_t offset);
};

class Value;
using List = std::vector<Value>;

// A value of a Document being built; std::monostate is null. Values of the
// other BSON kinds come only from decoding.
class Value final : public std::variant<std::monostate, std::string, bool, std::int32_t,
                                        std::int64_t, double, Document, List> {
 public:
  using variant::variant;
};

// A constructor, not an aggregate: g++ 12 moves an aggregate temporary of a
// co_await's operand into the coroutine frame byte by byte, which breaks a
// std::string that points into itself.
struct Field final {
  Field(std::string key, Value value) : key(std::move(key)), value(std::move(value)) {}

  std::string key;
  Value value;
};

// An owned copy of a received value of any kind, kept beyond its payload:
// the value's bytes, read in place as a ValueView.
class OwnedValue final {
 public:
  explicit OwnedValue(ValueView value) : type_(value.bson_type()), bytes_(value.bytes()) {}

  ValueView View() const { return ValueView(static_cast<BsonType>(type_), bytes_); }

 private:
  std::uint8_t type_;
  std::string bytes_;
};

}  // namespace sb::ipc::codec
