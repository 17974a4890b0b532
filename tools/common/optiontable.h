#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The command lines of tolvane-cli and tolvane-node: a table of long options,
// each with its name, whether it takes a value and what takes that value,
// read by one getopt_long loop. Plain C++ (tolvane-node has no Qt).
namespace tools {

// What takes an option's value: it gets the value (nullptr for an option
// without one, and for a value missing at the end of the line) and returns ""
// when it took it, else the error line (without the program's name).
using Take = std::function<std::string(const char* value)>;

struct Option {
    std::string name; // without "--"
    bool takesValue = true;
    Take take;
};

// An option without a value.
Option Flag(std::string name, std::function<void()> set);

// A whole number from low to high; anything else (a missing value, a sign or
// a fraction where none belongs, a number out of range) gives error.
// Example: WholeNumberOption("page", 0, 99, "--page needs a whole number 0-99", set)
// takes --page 12 and refuses --page 100 and --page 1.5.
Option WholeNumberOption(std::string name, long long low, long long high, std::string error,
                         std::function<void(long long)> set);

// A positive, finite number of seconds up to 1e9 (a billion seconds).
// Example: "0.5" and "2" are taken; "0", "-1", "inf" and "1e10" give error.
Option SecondsOption(std::string name, std::string error, std::function<void(double)> set);

// One of a few words; any other value gives error.
// Example: ChoiceOption("format", {{"record", ...}, {"json", ...}}, "--format must be record or
// json").
Option ChoiceOption(std::string name,
                    std::vector<std::pair<std::string, std::function<void()>>> words,
                    std::string error);

// The largest --count either program takes: a trillion sends, lines or messages.
inline constexpr long long kMaxCount = 1'000'000'000'000LL;

// The parsers the options above use, for values inside other values
// (a port in a list). WholeNumber: at most 15 characters, all of them taken.
std::optional<long long> WholeNumber(std::string_view text, long long low, long long high);
std::optional<double> PositiveSeconds(std::string_view text);

struct Parsed {
    bool help = false;                   // --help or -h came (and ended the reading)
    std::string error;                   // the first error, or ""
    std::vector<std::string> positional; // the arguments that are no options, in order
};

// Reads args (args[0] the program's name) with getopt_long: the table's
// options, and --help / -h. Values come as --name VALUE or --name=VALUE, and
// a name may be shortened to any unambiguous beginning. Reading ends at the
// first error or at --help. Errors:
//   "unknown option '--bogus' (see --help)"  an option not in the table
//   "option --flag takes no value"           --flag=... for a Flag
//   "--name needs a value"                   a value missing, where take gave ""
Parsed ParseOptions(const std::vector<std::string>& args, const std::vector<Option>& table);

// Help and error texts name the UECS ports by their constants: "{data}",
// "{request}" and "{scan}" in text become the numbers of uecs::kDataPort,
// kRequestPort and kScanPort, so that no text can drift from the ports used.
// Example: "(default {scan})" gives "(default " followed by kScanPort and ")".
std::string WithPorts(std::string_view text);

} // namespace tools
