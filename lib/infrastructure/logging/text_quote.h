#pragma once

#include <string>
#include <string_view>

namespace sb::logging {

// Appends a text field value: unchanged when it holds only printable ASCII
// other than space, '"' and '\\' (so an empty text appends nothing),
// otherwise quoted as AppendQuoted does.
void AppendFieldText(std::string& out, std::string_view text);

// Appends text between double quotes with backslash escapes for '"', '\\',
// bytes that are not UTF-8 and characters that are not printable (see
// IsPrintable), as \uXXXX or \UXXXXXXXX; printable non-ASCII characters stay
// as they are.
void AppendQuoted(std::string& out, std::string_view text);

}  // namespace sb::logging
