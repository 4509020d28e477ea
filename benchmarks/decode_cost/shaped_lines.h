#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sb::ipc {

// The data shapes that cost a decoder the most per byte of the line: many
// tiny elements, or nesting as deep as it goes.
enum class Shape {
  kNullsInList,
  kUniqueShortKeys,
  kBooleansInList,
  kEmptyMapsInList,
  kEmptyListsInList,
  kNestedAsDeepAsAllowed,
  kNestedTooDeep,
};

std::vector<Shape> AllShapes();
std::string_view ShapeName(Shape shape);

// A ping line (without "\n") of at most `line_size` base64 characters whose
// data holds as many elements of `shape` as fit.
std::string ShapedLine(Shape shape, std::size_t line_size);

}  // namespace sb::ipc
