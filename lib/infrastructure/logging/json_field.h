#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace sb::logging {

// A structured field value for Event::Json: compact JSON with the keys of
// every object in ascending order; an absent value (null) gives "null".
// Text that is not UTF-8 is replaced rather than thrown on; characters that
// are not printable (see IsPrintable) are written as \u escapes.
std::string CompactJson(const nlohmann::json& value);

}  // namespace sb::logging
