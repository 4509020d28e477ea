#pragma once

#include "lib/infrastructure/errors/error.h"

namespace sb::ipc::codec {

// The outcome of one conversion: `value` is meaningful only when `error` is
// empty. Unpacks as `auto [value, error] = codec.Decode(...)`.
template <class T>
struct Result final {
  T value;
  Error error;
};

// A two-way converter between a value kind V and its encoded kind E.
// Decode takes the encoded form as `Input`: a view when it only reads it,
// E itself when the decoded value keeps the bytes.
template <class V, class E, class Input>
class Codec {
 public:
  virtual ~Codec() = default;

  virtual Result<E> Encode(const V& value) const = 0;
  virtual Result<V> Decode(Input encoded) const = 0;
};

}  // namespace sb::ipc::codec
