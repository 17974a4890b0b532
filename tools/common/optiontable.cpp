#include "common/optiontable.h"

#include "uecs/ports.h"

#include <getopt.h>

#include <charconv>
#include <cmath>
#include <cstring>

namespace tools {
namespace {

// getopt_long gives each table entry this plus its index; 'h' is --help.
constexpr int kFirstId = 1000;

std::string NameOf(const std::vector<option>& longs, int id) {
    for (const option& o : longs) {
        if (o.name && o.val == id)
            return std::string("--") + o.name;
    }
    return "-" + std::string(1, static_cast<char>(id));
}

} // namespace

Option Flag(std::string name, std::function<void()> set) {
    return {std::move(name), false, [set = std::move(set)](const char*) {
                set();
                return std::string();
            }};
}

Option WholeNumberOption(std::string name, long long low, long long high, std::string error,
                         std::function<void(long long)> set) {
    return {std::move(name), true, [=, set = std::move(set)](const char* v) {
                const auto n = v ? WholeNumber(v, low, high) : std::nullopt;
                if (!n)
                    return error;
                set(*n);
                return std::string();
            }};
}

Option SecondsOption(std::string name, std::string error, std::function<void(double)> set) {
    return {std::move(name), true, [error = std::move(error), set = std::move(set)](const char* v) {
                const auto s = v ? PositiveSeconds(v) : std::nullopt;
                if (!s)
                    return error;
                set(*s);
                return std::string();
            }};
}

Option ChoiceOption(std::string name,
                    std::vector<std::pair<std::string, std::function<void()>>> words,
                    std::string error) {
    return {std::move(name), true,
            [words = std::move(words), error = std::move(error)](const char* v) {
                for (const auto& [word, set] : words) {
                    if (v && word == v) {
                        set();
                        return std::string();
                    }
                }
                return error;
            }};
}

std::optional<long long> WholeNumber(std::string_view text, long long low, long long high) {
    if (text.empty() || text.size() > 15)
        return std::nullopt;
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<double> PositiveSeconds(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value <= 0 || value > 1e9)
        return std::nullopt;
    return value;
}

Parsed ParseOptions(const std::vector<std::string>& args, const std::vector<Option>& table) {
    Parsed result;
    // getopt_long wants a writable argv: copies of the arguments behind it.
    std::vector<std::string> copies = args;
    if (copies.empty())
        copies.emplace_back();
    std::vector<char*> argv;
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<option> longs;
    for (std::size_t i = 0; i < table.size(); ++i) {
        longs.push_back({table[i].name.c_str(),
                         table[i].takesValue ? required_argument : no_argument, nullptr,
                         kFirstId + static_cast<int>(i)});
    }
    longs.push_back({"help", no_argument, nullptr, 'h'});
    longs.push_back({nullptr, 0, nullptr, 0});

    optind = 0; // starts getopt afresh (glibc)
    opterr = 0; // the errors are ours, one line each
    const int argc = static_cast<int>(copies.size());
    while (true) {
        const int id = getopt_long(argc, argv.data(), ":h", longs.data(), nullptr);
        if (id == -1)
            break;
        if (id == 'h') {
            result.help = true;
            return result;
        }
        if (id == '?') {
            const std::string given = argv[static_cast<std::size_t>(optind - 1)];
            if (optopt != 0 && given.starts_with("--") && given.find('=') != std::string::npos)
                result.error = "option " + NameOf(longs, optopt) + " takes no value";
            else
                result.error = "unknown option '" + given + "' (see --help)";
            return result;
        }
        // A value missing at the end of the line reaches the option as none.
        const bool missing = id == ':';
        const int which = missing ? optopt : id;
        const auto index = static_cast<std::size_t>(which - kFirstId);
        if (which < kFirstId || index >= table.size()) {
            result.error = NameOf(longs, which) + " needs a value";
            return result;
        }
        result.error = table[index].take(missing ? nullptr : optarg);
        if (result.error.empty() && missing)
            result.error = NameOf(longs, which) + " needs a value";
        if (!result.error.empty())
            return result;
    }
    for (int i = optind; i < argc; ++i)
        result.positional.emplace_back(argv[static_cast<std::size_t>(i)]);
    return result;
}

std::string WithPorts(std::string_view text) {
    const std::pair<std::string_view, std::uint16_t> names[] = {{"{data}", uecs::kDataPort},
                                                                {"{request}", uecs::kRequestPort},
                                                                {"{scan}", uecs::kScanPort}};
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        bool replaced = false;
        for (const auto& [name, port] : names) {
            if (text.substr(at).starts_with(name)) {
                out += std::to_string(port);
                at += name.size();
                replaced = true;
                break;
            }
        }
        if (!replaced)
            out += text[at++];
    }
    return out;
}

} // namespace tools
