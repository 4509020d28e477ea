#include "benchmarks/decode_cost/shaped_lines.h"

#include <cstdint>

#include "lib/infrastructure/ipc/codec/base64_codec.h"

namespace sb::ipc {
namespace {

using namespace std::string_literals;

// The data map is level 1; the decoder refuses level 101.
constexpr int kDeepestLevel = 100;

std::string Le32(std::size_t number) {
  std::string bytes(4, '\0');
  for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>(number >> (8 * i));
  return bytes;
}

std::string Doc(const std::string& body) { return Le32(body.size() + 5) + body + '\0'; }

// `levels` documents, each holding the next under the empty key.
std::string Nested(int levels) {
  std::string document = Doc("");
  for (int i = 1; i < levels; ++i) document = Doc("\x03\0"s + document);
  return document;
}

// Three key bytes, none of them 0x00, differ for every index below 255^3.
std::string UniqueKey(std::size_t index) {
  std::string key;
  for (int i = 0; i < 3; ++i, index /= 255) key += static_cast<char>(1 + index % 255);
  return key;
}

struct ShapeInfo {
  Shape shape;
  std::string_view name;
  bool in_list;  // the elements go into a list under data, else into data itself
  std::string (*element)(std::size_t index);
};

// Constant, so that benchmarks registered while the program starts can read it.
constexpr ShapeInfo kShapes[] = {
    {Shape::kNullsInList, "NullsInList", true, [](std::size_t) { return "\x0A\0"s; }},
    {Shape::kUniqueShortKeys, "UniqueShortKeys", false,
     [](std::size_t i) { return '\x0A' + UniqueKey(i) + '\0'; }},
    {Shape::kBooleansInList, "BooleansInList", true, [](std::size_t) { return "\x08\0\x01"s; }},
    {Shape::kEmptyMapsInList, "EmptyMapsInList", true,
     [](std::size_t) { return "\x03\0"s + Doc(""); }},
    {Shape::kEmptyListsInList, "EmptyListsInList", true,
     [](std::size_t) { return "\x04\0"s + Doc(""); }},
    {Shape::kNestedAsDeepAsAllowed, "Nested100Levels", false,
     [](std::size_t) {
       static const std::string chain = "\x03\0"s + Nested(kDeepestLevel - 1);
       return chain;
     }},
    {Shape::kNestedTooDeep, "Nested101Levels", false,
     [](std::size_t) {
       static const std::string chain = "\x03\0"s + Nested(kDeepestLevel);
       return chain;
     }},
};

const ShapeInfo& InfoOf(Shape shape) {
  for (const ShapeInfo& info : kShapes) {
    if (info.shape == shape) return info;
  }
  return kShapes[0];
}

// {command: 512 as int64, data: ...} around a data document of `data` bytes.
constexpr std::size_t kPayloadOverhead = 4 + 17 + 6 + 1;
// {"": [...]}: the data document with one list element in it.
constexpr std::size_t kListOverhead = 5 + 2;

}  // namespace

std::vector<Shape> AllShapes() {
  std::vector<Shape> shapes;
  for (const ShapeInfo& info : kShapes) shapes.push_back(info.shape);
  return shapes;
}

std::string_view ShapeName(Shape shape) { return InfoOf(shape).name; }

std::string ShapedLine(Shape shape, std::size_t line_size) {
  const ShapeInfo& info = InfoOf(shape);
  const std::size_t document_size = line_size / 4 * 3;
  const std::size_t overhead = kPayloadOverhead + 5 + (info.in_list ? kListOverhead : 0);
  const std::size_t count = (document_size - overhead) / info.element(0).size();
  std::string elements;
  for (std::size_t i = 0; i < count; ++i) elements += info.element(i);
  const std::string data = info.in_list ? Doc("\x04\0"s + Doc(elements)) : Doc(elements);
  const std::string document =
      Doc("\x12" "command\0"s + "\x00\x02\0\0\0\0\0\0"s + "\x03" "data\0"s + data);
  return codec::base64Codec().Encode(document).value;
}

}  // namespace sb::ipc
