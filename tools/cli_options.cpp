/*
 * Parses the arguments of switchboard-cli into the options of one command, a help request or a
 * usage error. The first argument picks a parser, which builds a table of option names and setters
 * that write into its local options struct. ApplyOptions runs the arguments through that table and
 * returns a result only when parsing must end early, with help or an error. Rules that span
 * several options, such as one that is required, are checked by the command's parser afterwards.
 * Nothing is printed here; the caller does that.
 */
#include "tools/cli_options.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "tools/json_payload.h"

namespace sb::cli {
namespace {

constexpr std::string_view kToolUsage =
    "Usage: switchboard-cli <command> [options]\n"
    "\n"
    "Commands:\n"
    "  ping   connect, print the greeting and time round trips of pings\n"
    "  send   send one payload and print every reply\n"
    "  bench  closed-loop ping load from several connections\n"
    "  watch  print every line the service sends, with its time, until interrupted\n"
    "\n"
    "Run 'switchboard-cli <command> --help' for the options of a command.\n";

// The defaults in the help texts are plain text, not read from the options structs, so a changed
// default has to be changed here too.
constexpr std::string_view kEndpointHelp =
    "  --host H         service host name or address (default 127.0.0.1)\n"
    "  --port P         service TCP port (default 23092)\n"
    "  --name N         the name the handshake gives the connection (default none)\n";

constexpr std::string_view kPingUsage =
    "Usage: switchboard-cli ping [--host H] [--port P] [--name N] [--count N]\n"
    "\n"
    "Prints the greeting as JSON, then sends N pings one after another and\n"
    "prints the round-trip time of each. Fails when the service does not\n"
    "answer within 5 seconds.\n"
    "\n";

constexpr std::string_view kSendUsage =
    "Usage: switchboard-cli send --command N [--data JSON] [--host H] [--port P] [--name N]\n"
    "                            [--timeout S]\n"
    "\n"
    "Sends one payload and prints every line the service sends as JSON, the\n"
    "greeting included, until the service closes the connection or no line\n"
    "has come for S seconds.\n"
    "\n"
    "JSON to data: an object gives a map, null (or no --data) gives absent\n"
    "data; strings, booleans, arrays, objects and null map to text, boolean,\n"
    "list, nested map and empty values; every integer becomes a 64-bit\n"
    "integer and every other number a double.\n"
    "\n";

constexpr std::string_view kBenchUsage =
    "Usage: switchboard-cli bench [--host H] [--port P] [--name N] [--connections C] [--seconds S]\n"
    "\n"
    "Each of C connections skips the greeting, then sends a ping and waits\n"
    "for its pong before sending the next, for S seconds. Prints replies per\n"
    "second and latency percentiles; a progress line goes to standard error\n"
    "once a second.\n"
    "\n";

constexpr std::string_view kWatchUsage =
    "Usage: switchboard-cli watch [--send N [--data JSON]] [--host H] [--port P] [--name N]\n"
    "\n"
    "Prints every line the service sends, the greeting included, as JSON with\n"
    "the time it came, one a line, until interrupted (Ctrl+C) or the service\n"
    "closes the connection. With --send, one payload goes out after the\n"
    "greeting, as with 'switchboard-cli send'.\n"
    "\n";

// Sets one option from its value text; returns why the text is refused.
using Setter = std::function<std::optional<std::string>(std::string_view value)>;

// The name has no leading dashes, as SplitOption removes them before the lookup.
struct OptionSpec final {
  std::string_view name;
  Setter set;
};

// The whole text must be the number: "80x" is refused because parsing stops before the "x", and so
// is an empty text. A number too large for the type, such as 70000 for a 16-bit port, comes back
// as an error from from_chars rather than wrapped.
template <class Int>
std::optional<Int> ParseInteger(std::string_view text, Int min, Int max) {
  Int value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

// from_chars also reads "inf" and "nan", which the isfinite test refuses. "0.5" passes, while "0"
// and "-1" do not.
std::optional<Seconds> ParseSeconds(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
      value <= 0) {
    return std::nullopt;
  }
  return Seconds(value);
}

std::string Invalid(std::string_view value, std::string_view what) {
  return "invalid value \"" + std::string(value) + "\": " + std::string(what);
}

// The setter keeps copies of the pointer and of the view `what`, so the target and the text must
// outlive it; the callers pass members of a local struct and string literals. A refused value
// leaves the target as it was.
template <class Int>
Setter IntegerSetter(Int* target, Int min, Int max, std::string_view what) {
  return [=](std::string_view value) -> std::optional<std::string> {
    const auto parsed = ParseInteger<Int>(value, min, max);
    if (!parsed) return Invalid(value, what);
    *target = *parsed;
    return std::nullopt;
  };
}

Setter SecondsSetter(Seconds* target) {
  return [=](std::string_view value) -> std::optional<std::string> {
    const auto parsed = ParseSeconds(value);
    if (!parsed) return Invalid(value, "expected a positive number of seconds");
    *target = *parsed;
    return std::nullopt;
  };
}

// The setters hold `endpoint`, so the struct it belongs to must stay in place until ApplyOptions
// is done. The parsers return their options only after that.
std::vector<OptionSpec> EndpointOptions(Endpoint* endpoint) {
  return {
      {"host",
       [=](std::string_view value) -> std::optional<std::string> {
         if (value.empty()) return Invalid(value, "expected a host name or address");
         endpoint->host = value;
         return std::nullopt;
       }},
      {"port",
       IntegerSetter<std::uint16_t>(&endpoint->port, 1, 65535, "expected a port from 1 to 65535")},
      {"name",
       [=](std::string_view value) -> std::optional<std::string> {
         if (value.empty()) return Invalid(value, "expected a name");
         endpoint->name = value;
         return std::nullopt;
       }},
  };
}

// `own_options` holds finished lines, each with its "\n", because the shared options follow
// directly.
std::string HelpText(std::string_view usage, std::string_view own_options) {
  std::string text(usage);
  text += "Options:\n";
  text += own_options;
  text += kEndpointHelp;
  text += "  --help           show this help\n";
  return text;
}

// The name and value of one option argument; the value may be the next argument.
struct OptionArg final {
  // Both are views into the argument text and copy nothing.
  std::string_view name;
  std::optional<std::string_view> value;
};

// "--port=80" gives the name "port" and the value "80", and "--port" gives the name alone. Only
// the first "=" splits, so "--data=a=b" has the value "a=b". "--name=" has an empty value, which
// is not the same as none: the next argument is then not taken. A bare "--" or "-p" is no option.
std::optional<OptionArg> SplitOption(std::string_view arg) {
  if (!arg.starts_with("--") || arg.size() == 2) return std::nullopt;
  arg.remove_prefix(2);
  const auto equals = arg.find('=');
  if (equals == std::string_view::npos) return OptionArg{arg, std::nullopt};
  return OptionArg{arg.substr(0, equals), arg.substr(equals + 1)};
}

// The result points into `specs` and is valid only while that vector is unchanged; null means that
// the command has no such option.
const OptionSpec* FindSpec(const std::vector<OptionSpec>& specs, std::string_view name) {
  for (const auto& spec : specs) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

bool IsHelp(std::string_view arg) { return arg == "--help" || arg == "-h"; }

// Applies every argument to the options; a help request wins over errors.
std::optional<ParsedCommandLine> ApplyOptions(std::string_view command, std::string_view help,
                                              const std::vector<OptionSpec>& specs,
                                              std::span<const char* const> args) {
  // A pass of its own before anything is parsed, so "--port x --help" shows the help and not the
  // bad port. It looks at every argument, also one that stands where a value would.
  for (const char* arg : args) {
    if (IsHelp(arg)) return HelpRequest{std::string(help)};
  }
  const std::string prefix = "switchboard-cli " + std::string(command) + ": ";
  const std::string hint = "\nRun 'switchboard-cli " + std::string(command) + " --help' for usage.";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto option = SplitOption(args[i]);
    if (!option) return UsageError{prefix + "unexpected argument \"" + args[i] + "\"" + hint};
    const OptionSpec* spec = FindSpec(specs, option->name);
    if (spec == nullptr) {
      return UsageError{prefix + "unknown option --" + std::string(option->name) + hint};
    }
    std::string_view value;
    if (option->value) {
      value = *option->value;
    } else if (i + 1 < args.size()) {
      // Moves past the value so that the loop does not take it for an option. It is taken whatever
      // it looks like: "--name --port" sets the name to "--port".
      value = args[++i];
    } else {
      return UsageError{prefix + "option --" + std::string(option->name) + " needs a value" + hint};
    }
    // Setters run in the order of the arguments, so an option given twice keeps its last value.
    // After an error the options may be half filled, but the parsers then return the error in
    // their place.
    if (auto error = spec->set(value)) {
      return UsageError{prefix + "--" + std::string(option->name) + ": " + *error + hint};
    }
  }
  // No result means that every argument was applied and the caller may use its options.
  return std::nullopt;
}

ParsedCommandLine ParsePing(std::span<const char* const> args) {
  PingOptions options;
  // The specs point into `options`, which is why it is declared first and returned last; the other
  // commands' parsers are built the same way.
  auto specs = EndpointOptions(&options.endpoint);
  specs.push_back({"count", IntegerSetter<int>(&options.count, 1, std::numeric_limits<int>::max(),
                                               "expected a positive whole number")});
  const auto help = HelpText(kPingUsage, "  --count N        pings to send (default 1)\n");
  if (auto outcome = ApplyOptions("ping", help, specs, args)) return *outcome;
  return options;
}

// The options that make a payload: its command, which `has_command` notes, and its data.
std::vector<OptionSpec> PayloadOptions(std::string_view command_option, ipc::Payload* payload, bool* has_command) {
  // The command's option has a different name in each tool command, "command" for send and "send"
  // for watch. The three pointers are kept by the setters and must outlive the returned specs.
  return {
      {command_option,
       [=](std::string_view value) -> std::optional<std::string> {
         // 0 is a valid command code, so the code itself cannot show whether the option was given;
         // `has_command` does.
         const auto parsed = ParseInteger<ipc::Command>(value, 0, std::numeric_limits<ipc::Command>::max());
         if (!parsed) return Invalid(value, "expected a command code (unsigned integer)");
         payload->command = *parsed;
         *has_command = true;
         return std::nullopt;
       }},
      {"data",
       [=](std::string_view value) -> std::optional<std::string> {
         auto [data, error] = DataFromJson(value);
         // The reason the JSON was refused becomes the option's error text, and the payload keeps
         // the data it had.
         if (error) return std::string(error.Text());
         payload->data = std::move(data);
         return std::nullopt;
       }},
  };
}

ParsedCommandLine ParseSend(std::span<const char* const> args) {
  SendOptions options;
  bool has_command = false;
  auto specs = EndpointOptions(&options.endpoint);
  // The temporary vector lives until the loop ends, so its specs can be moved out instead of
  // copied.
  for (auto& spec : PayloadOptions("command", &options.payload, &has_command)) specs.push_back(std::move(spec));
  specs.push_back({"timeout", SecondsSetter(&options.timeout)});
  const auto help = HelpText(kSendUsage,
                             "  --command N      the payload's command code (required)\n"
                             "  --data JSON      the payload's data: a JSON object or null\n"
                             "  --timeout S      seconds to wait for the next reply (default 2)\n");
  if (auto outcome = ApplyOptions("send", help, specs, args)) return *outcome;
  // Can be checked only after all arguments are applied, since the options may come in any order.
  if (!has_command) {
    return UsageError{
        "switchboard-cli send: option --command is required\n"
        "Run 'switchboard-cli send --help' for usage."};
  }
  return options;
}

ParsedCommandLine ParseBench(std::span<const char* const> args) {
  BenchOptions options;
  auto specs = EndpointOptions(&options.endpoint);
  // The range check comes before the value is stored, so a parsed count is at least 1 and a run
  // has a connection to wait for.
  specs.push_back({"connections", IntegerSetter<int>(&options.connections, 1, 100000,
                                                     "expected a whole number from 1 to 100000")});
  specs.push_back({"seconds", SecondsSetter(&options.duration)});
  const auto help = HelpText(kBenchUsage,
                             "  --connections C  concurrent connections (default 1)\n"
                             "  --seconds S      length of the run in seconds (default 5)\n");
  if (auto outcome = ApplyOptions("bench", help, specs, args)) return *outcome;
  return options;
}

ParsedCommandLine ParseWatch(std::span<const char* const> args) {
  WatchOptions options;
  // Filled apart from the options, so that `options.first` stays unset unless --send was given.
  ipc::Payload first;
  bool has_command = false;
  auto specs = EndpointOptions(&options.endpoint);
  for (auto& spec : PayloadOptions("send", &first, &has_command)) specs.push_back(std::move(spec));
  const auto help = HelpText(kWatchUsage,
                             "  --send N         a payload of command N to send after the greeting\n"
                             "  --data JSON      that payload's data: a JSON object or null\n");
  if (auto outcome = ApplyOptions("watch", help, specs, args)) return *outcome;
  // Data alone has no command to go out with, so it is refused rather than dropped. As --data may
  // come before --send, this too waits until all arguments are applied.
  if (first.data && !has_command) {
    return UsageError{
        "switchboard-cli watch: option --data needs --send\n"
        "Run 'switchboard-cli watch --help' for usage."};
  }
  if (has_command) options.first = std::move(first);
  return options;
}

}  // namespace

// `args` starts after the program name. The command must come first: "--host h ping" is reported
// as the unknown command "--host".
ParsedCommandLine ParseCommandLine(std::span<const char* const> args) {
  constexpr std::string_view kHint = "\nRun 'switchboard-cli --help' for usage.";
  if (args.empty()) return UsageError{"switchboard-cli: missing command" + std::string(kHint)};
  const std::string_view command = args.front();
  // subspan(1) needs at least one argument, which the check for an empty list has ensured; the
  // rest may be empty.
  const auto rest = args.subspan(1);
  // Only help in the command's place shows the tool's own usage; "ping --help" goes on to the ping
  // parser and gets that command's help.
  if (IsHelp(command)) return HelpRequest{std::string(kToolUsage)};
  if (command == "ping") return ParsePing(rest);
  if (command == "send") return ParseSend(rest);
  if (command == "bench") return ParseBench(rest);
  if (command == "watch") return ParseWatch(rest);
  return UsageError{"switchboard-cli: unknown command \"" + std::string(command) + "\"" +
                    std::string(kHint)};
}

}  // namespace sb::cli
