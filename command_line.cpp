/*
 * Turns the argument vector into either a set of options or an exit code with the text to print.
 * ParseCommandLine walks the arguments, splits each option into name and value, and hands the
 * value to a number parser that takes base prefixes, underscores and, for the level, a sign.
 * Parsers report failure as a NumberError, and the first failure ends the walk with a message
 * followed by the usage text.
 */
#include "command_line.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "lib/infrastructure/logging/text_quote.h"

namespace sb {
namespace {

constexpr std::string_view kLevelHelp =
    "Log level [0=trace, 1=debug, 2=info, 3=warn, 4=error, 5=fatal]";
constexpr std::string_view kPortHelp = "TCP port on which the service listens";

enum class NumberError { kNone, kSyntax, kRange };

std::string Usage(std::string_view program) {
  return fmt::format(
      "Usage of {}:\n  -l int\n    \t{} (default 2)\n  -p uint\n    \t{} (default {})\n", program,
      kLevelHelp, kPortHelp, ipc::kDefaultPort);
}

CommandLineExit Invalid(std::string_view program, std::string_view message) {
  return {2, fmt::format("{}\n{}", message, Usage(program))};
}

// Sets the one bit that separates the cases, 'X' to 'x'. Only ASCII letters land between 'a' and
// 'z', so range checks on the result are exact.
char Lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

// 0-35 for a digit or letter, 36 for anything else.
unsigned DigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (Lower(c) >= 'a' && Lower(c) <= 'z') return static_cast<unsigned>(Lower(c) - 'a' + 10);
  return 36;
}

// An underscore may only stand between digits, or between a base prefix and a digit.
bool UnderscoresAllowed(std::string_view text) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  std::size_t i = 0;
  bool hex = false;
  if (text.size() >= 2 && text[0] == '0' &&
      (Lower(text[1]) == 'b' || Lower(text[1]) == 'o' || Lower(text[1]) == 'x')) {
    i = 2;
    // The prefix counts as a digit, which allows 0x_5A.
    saw = '0';
    hex = Lower(text[1]) == 'x';
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
    } else if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else if (saw == '_') {
      return false;
    } else {
      saw = '!';
    }
  }
  return saw != '_';
}

// The base chosen by the prefix (0b, 0o, 0x, a bare 0 for octal) and the digits after it.
std::pair<unsigned, std::string_view> SplitBase(std::string_view text) {
  if (text[0] != '0') return {10, text};
  // A prefix needs a digit after it. "0x" alone falls through to octal, where 'x' is a bad digit,
  // and "0" becomes octal with no digits, which reads as 0.
  if (text.size() >= 3) {
    switch (Lower(text[1])) {
      case 'b':
        return {2, text.substr(2)};
      case 'o':
        return {8, text.substr(2)};
      case 'x':
        return {16, text.substr(2)};
      default:
        break;
    }
  }
  return {8, text.substr(1)};
}

// An overflow found before a bad digit is reported as out of range.
NumberError ParseUnsigned(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return NumberError::kSyntax;
  const auto [base, digits] = SplitBase(text);
  // The smallest n for which n * base overflows; for base 10 it is 1844674407370955162.
  const std::uint64_t cutoff = std::numeric_limits<std::uint64_t>::max() / base + 1;
  bool underscores = false;
  std::uint64_t n = 0;
  for (const char c : digits) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    const unsigned digit = DigitValue(c);
    if (digit >= base) return NumberError::kSyntax;
    if (n >= cutoff) return NumberError::kRange;
    n *= base;
    // Unsigned addition wraps: 18446744073709551610 + 6 gives 0, which is less than n.
    if (n + digit < n) return NumberError::kRange;
    n += digit;
  }
  // The loop skips underscores wherever they stand; their places are checked here, on the whole
  // text, because the prefix matters.
  if (underscores && !UnderscoresAllowed(text)) return NumberError::kSyntax;
  value = n;
  return NumberError::kNone;
}

// Strips one sign and parses the rest as a magnitude. A second sign, as in "--5", reaches
// ParseUnsigned and is a bad digit there.
NumberError ParseSigned(std::string_view text, std::int64_t& value) {
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  std::uint64_t magnitude = 0;
  const NumberError error = ParseUnsigned(text, magnitude);
  if (error != NumberError::kNone) return error;
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  // The negative side reaches one further: 9223372036854775808 is valid only after a minus.
  if (negative ? magnitude > kLimit : magnitude >= kLimit) return NumberError::kRange;
  // Negating as unsigned avoids signed overflow: 0 - 2^63 is again 2^63, which converts to the
  // lowest int64.
  value = static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
  return NumberError::kNone;
}

CommandLineExit InvalidValue(std::string_view program, std::string_view name,
                             std::string_view value, NumberError error) {
  std::string quoted;
  logging::AppendQuoted(quoted, value);
  const std::string_view reason =
      error == NumberError::kSyntax ? "parse error" : "value out of range";
  return Invalid(program, fmt::format("invalid value {} for flag -{}: {}", quoted, name, reason));
}

// Expects name to be "l" or "p", which the caller has checked. On an error the option keeps its
// earlier value.
NumberError SetOption(CommandLine& options, std::string_view name, std::string_view value) {
  return name == "l" ? ParseSigned(value, options.level) : ParseUnsigned(value, options.port);
}

}  // namespace

std::variant<CommandLine, CommandLineExit> ParseCommandLine(std::span<const char* const> argv) {
  const std::string_view program = argv.empty() ? "" : argv[0];
  CommandLine options;
  std::size_t next = 1;
  while (next < argv.size()) {
    // 1. An option has one or two dashes; anything else ends the options.
    const std::string_view argument = argv[next];
    // A lone "-" is too short to be an option and ends them, as a plain word does.
    if (argument.size() < 2 || argument[0] != '-') break;
    ++next;
    if (argument == "--") break;
    // At least one character is left, because "-" and "--" have ended the loop above; name[0]
    // below relies on that.
    std::string_view name = argument.substr(argument[1] == '-' ? 2 : 1);
    if (name[0] == '-' || name[0] == '=') {
      return Invalid(program, fmt::format("bad flag syntax: {}", argument));
    }

    // 2. Its value follows "=" or is the next argument.
    std::optional<std::string_view> value;
    if (const auto equals = name.find('='); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    if (name != "l" && name != "p") {
      // Help is answered before a value is looked for, so -h works alone and -h=1 ignores its
      // value.
      if (name == "h" || name == "help") return CommandLineExit{0, Usage(program)};
      return Invalid(program, fmt::format("flag provided but not defined: -{}", name));
    }
    // The next argument is taken even if it begins with a dash, so "-l -1" sets -1. "-l=" already
    // has a value, the empty text, and takes nothing more.
    if (!value && next < argv.size()) value = argv[next++];
    if (!value) return Invalid(program, fmt::format("flag needs an argument: -{}", name));

    // 3. The last value of an option wins.
    const NumberError error = SetOption(options, name, *value);
    if (error != NumberError::kNone) return InvalidValue(program, name, *value, error);
  }
  // Done after the loop, so "-p 1 -p 0" also ends at the default.
  if (options.port == 0) options.port = ipc::kDefaultPort;
  return options;
}

}  // namespace sb
