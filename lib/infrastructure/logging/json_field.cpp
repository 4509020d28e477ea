#include "lib/infrastructure/logging/json_field.h"

#include <iterator>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/infrastructure/logging/printable.h"

namespace sb::logging {
namespace {

// JSON's own escape: characters beyond U+FFFF as a surrogate pair.
void AppendJsonEscape(std::string& out, char32_t code_point) {
  if (code_point <= 0xffff) {
    fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(code_point));
    return;
  }
  const char32_t offset = code_point - 0x10000;
  fmt::format_to(std::back_inserter(out), "\\u{:04x}\\u{:04x}", static_cast<unsigned>(0xd800 + (offset >> 10)),
                 static_cast<unsigned>(0xdc00 + (offset & 0x3ff)));
}

// The dump escapes only what JSON requires, so DEL, C1 controls, format
// characters and separators would reach the log line raw. They occur only
// inside strings, where an escape reads back as the same text.
std::string EscapeNotPrintable(std::string json) {
  std::string_view rest = json;
  std::string out;
  out.reserve(json.size());
  while (!rest.empty()) {
    char32_t code_point = static_cast<unsigned char>(rest.front());
    std::size_t length = code_point < 0x80 ? 1 : DecodeUtf8(rest, code_point);
    if (length == 0) length = 1;  // cannot happen after the dump's replacement; copied as it is
    if (code_point == 0x7f || (length > 1 && !IsPrintable(code_point))) {
      AppendJsonEscape(out, code_point);
    } else {
      out += rest.substr(0, length);
    }
    rest.remove_prefix(length);
  }
  return out;
}

bool AllBelowDel(std::string_view text) {
  for (const unsigned char c : text) {
    if (c >= 0x7f) return false;
  }
  return true;
}

}  // namespace

std::string CompactJson(const nlohmann::json& value) {
  std::string json = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return AllBelowDel(json) ? json : EscapeNotPrintable(std::move(json));
}

}  // namespace sb::logging
