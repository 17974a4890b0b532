#include "options.h"

#include "common/optiontable.h"

#include <arpa/inet.h>

#include <algorithm>

namespace node {

namespace {

// The help, its ports filled in by HelpText().
constexpr std::string_view kHelp =
    R"(Usage: tolvane-node [OPTION]...
A simulated UECS node (1.00-E10 messages, one per UDP datagram), or many of them.
A node sends DATA messages for its sending CCMs from its data port, takes in the
DATA of others for its receiving CCMs, answers NODESCAN and CCMSCAN requests on
the scan port and SEARCH requests on the request port. Every datagram received
from outside or sent is logged to standard output, one line each, and so is every
CCM taken in; ignored datagrams and failures also get one line on standard error.

  --ccm TYPE:ROOM:REGION:ORDER:PRIORITY:LEVEL:VALUE[:UNIT[:CAST]]
                      a CCM this node sends; repeat for more. LEVEL is A_1S,
                      A_10S or A_1M (every second, 10 seconds, minute),
                      optionally with _0 or _1 appended (default _0); "-" may
                      stand for "_" (A-1S-0). CAST defaults to the number of
                      decimals in VALUE, UNIT to empty.
                      Default, without --ccm and --receive-ccm:
                      InAirTemp:1:1:1:29:A_1S:23.0:C:1
  --receive-ccm TYPE:ROOM:REGION:ORDER:PRIORITY:LEVEL[:UNIT[:CAST]]
                      a CCM this node receives; repeat for more. A DATA
                      message of that type is taken in when its room, region
                      and order each equal the CCM's or one of the two is 0.
                      CAST defaults to 0.
  --nodes N           run N nodes (1-1000, default 1) at consecutive addresses
                      from --ip on, each address one the machine has; each
                      node has its own sockets on its own address, its MAC
                      address is --mac plus its number (0, 1, ...), and so is
                      the order of each of its sending CCMs, so that no two
                      nodes send the same CCM (not with --fault conflict; an
                      order plus N - 1 must not pass 30000); receiving CCMs
                      keep their order
  --name TEXT         node name in NODESCAN replies (default tolvane-node)
  --vendor TEXT       vendor in NODESCAN replies (default Tolvane)
  --uecsid HEX        UECSID, 12 hex digits, the first two the UECS version
                      (default 010000000001: 01 for 1.00-E10)
  --mac MAC           MAC address, 12 hex digits, with or without : or -
                      separators (default 020000000001)
  --ip ADDR           the (first) node's IPv4 address: its sockets are bound
                      to it and messages name it (default: the first address
                      of an interface that is up and not loopback, else
                      127.0.0.1)
  --data-to ADDR      send DATA to this IPv4 address (default 255.255.255.255)
  --no-data           send no DATA messages
  --no-request-port   open no socket on the request port, so SEARCH requests
                      go unheard (as a node that has none)
  --reply-to=STYLE    port: reply to the requester's address on the request's
                      UECS port ({scan} for scans, {request} for SEARCH; default);
                      source: reply to the requester's address and source port
                      (as some gateways do)
  --duration SECONDS  exit with status 0 after this many seconds
  --count N           exit with status 0 after N messages sent in all (DATA
                      and replies; a failed send counts too)
  --data-port PORT    port DATA is sent from, received on and sent to
                      (default {data})
  --request-port PORT port SEARCH requests are received on (default {request})
  --scan-port PORT    port NODESCAN and CCMSCAN requests are received on
                      (default {scan})
  --fault RULE        break one rule on purpose, keeping every other, to try
                      a checker against; repeat for several. RULE is one of:
{faults}  -h, --help          show this help and exit
      --version       show the version and exit

What a node does, as UECS node libraries do:
  - DATA goes out from the node's own data-port socket, first at the node's
    first one-second tick after start, then every interval of its level.
  - CCMSCAN counts every CCM, sending and receiving, in total and lists one a
    page in command-line order, a receiving one with SR="R"; a request without
    a page is answered as page 1; a page past the last gets no reply.
  - SEARCH is answered only for a sending CCM that went out in the last 3
    seconds: not right after start, never with --no-data.
  - Replies go to the requester's address, on the UECS port of the request,
    from the node's own socket on that port.
  - <NODESCAN/> is answered only written exactly so (not <NODESCAN />); line
    breaks and blanks between tags are allowed.

Where it still differs from a real device:
  - Values are fixed: a sending CCM always sends the VALUE given, and a CCM
    taken in is only logged. Every matching DATA is taken in: no priority
    decides between senders and no value expires.
  - Requests are read as XML, so forms a device may not take (single quotes,
    blanks around =, <CCMSCAN></CCMSCAN>) are answered.
  - Many nodes in one run send their DATA at the same moments, and one socket
    per port on all addresses takes the broadcasts for all of them; datagrams
    from the run's own nodes are not logged as received.
  - It logs every datagram, which a device does not.

Line formats on standard output (BYTES: printable ASCII as is, other bytes
and the backslash as \xHH):
  START TIME nodes N ip ADDR ... faults RULE,... (faults none without --fault)
  RECV TIME to DEST from ADDR:PORT to-port PORT len N BYTES
  SEND TIME from ADDR:PORT to ADDR:PORT len N BYTES
  TAKE TIME node ADDR from ADDR:PORT type T room R region G order O
       priority P value V ip IP      (IP: the message's <IP> text, - if none)

Options take their value as --option VALUE or --option=VALUE, and may be
shortened to any unambiguous beginning (--rec for --receive-ccm). SIGTERM and
SIGINT end the program with status 0. Exit status 2 means a bad command line,
1 a failure to open the sockets.
)";

// A sending interval under its base name, without the _0 or _1 ending, which ParseCcm cuts off
// before it looks here.
struct Level {
    std::string_view name;
    int intervalMs;
};

// Names are compared whole, so A_1S and A_10S cannot be confused and the order of the entries does
// not matter.
constexpr Level kLevels[] = {{"A_1S", 1000}, {"A_10S", 10000}, {"A_1M", 60000}};

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Changes only a to f and leaves every other byte alone, so callers check for hex digits first.
std::string UpperHex(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Text that goes into messages: printable, no control bytes.
bool IsPlainText(std::string_view text) {
    for (const char c : text) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative there and
        // count as control bytes. With it they pass, so UTF-8 text is accepted. Empty text passes
        // too, and callers that need some text test for that themselves.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

// The allowed set leaves out blanks, quotes, angle brackets and the ampersand, so a type name
// needs no escaping in XML.
bool IsTypeName(std::string_view text) {
    if (text.empty() || text.size() > 64)
        return false;
    for (const char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

// Keeps empty fields, so "a::b" gives three and empty text gives one empty field; the result is
// never empty. The fields are views into text and are valid only as long as its characters are.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// Gives the address as 12 upper-case digits without separators, whichever form it came in.
std::optional<std::string> ParseMac(std::string_view text) {
    std::string digits;
    // Twelve digits and five separators make 17 characters. The first separator decides which one
    // the rest must use, so mixing : and - fails.
    if (text.size() == 17) {
        const char separator = text[2];
        if (separator != ':' && separator != '-')
            return std::nullopt;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // In "02:00:00:00:00:01" the separators stand at 2, 5, 8, 11 and 14, each leaving 2
            // when divided by 3.
            if (i % 3 == 2) {
                if (text[i] != separator)
                    return std::nullopt;
            } else {
                digits += text[i];
            }
        }
    } else {
        digits = text;
    }
    if (digits.size() != 12)
        return std::nullopt;
    for (const char c : digits) {
        if (!IsHex(c))
            return std::nullopt;
    }
    return UpperHex(digits);
}

} // namespace

bool IsIpv4(std::string_view text) {
    // inet_pton needs a terminated string, which a view does not promise, hence the copy. It
    // returns 1 only for a full dotted address of four numbers.
    const std::string copy(text);
    in_addr address{};
    return inet_pton(AF_INET, copy.c_str(), &address) == 1;
}

// Checks a plain decimal number and counts the digits after its point. For "23.0" the first loop
// stops at the point at index 2, the fraction starts at 3 and ends at 4, giving 1; "-4" gives 0. A
// digit is needed on both sides of a point, so ".5" and "5." are refused, as are a plus sign and
// exponents.
std::optional<int> DecimalsOf(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-')
        ++i;
    const std::size_t intStart = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
    if (i == intStart)
        return std::nullopt;
    if (i == text.size())
        return 0;
    if (text[i] != '.')
        return std::nullopt;
    const std::size_t fracStart = ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
    if (i == fracStart || i != text.size() || text.size() > 32)
        return std::nullopt;
    return static_cast<int>(i - fracStart);
}

std::optional<Ccm> ParseCcm(std::string_view text, bool receives, std::string& error) {
    const std::vector<std::string_view> f = Split(text, ':');
    // A receiving CCM has no VALUE: its UNIT and CAST come one field earlier.
    const std::size_t shift = receives ? 1 : 0;
    if (f.size() < 7 - shift || f.size() > 9 - shift) {
        error = receives ? "expected TYPE:ROOM:REGION:ORDER:PRIORITY:LEVEL[:UNIT[:CAST]]"
                         : "expected TYPE:ROOM:REGION:ORDER:PRIORITY:LEVEL:VALUE[:UNIT[:CAST]]";
        return std::nullopt;
    }
    Ccm ccm;
    ccm.receives = receives;
    if (!IsTypeName(f[0])) {
        error = "type must be 1 to 64 of A-Z a-z 0-9 . _ -";
        return std::nullopt;
    }
    ccm.type = f[0];
    const auto room = tools::WholeNumber(f[1], 0, 127);
    const auto region = tools::WholeNumber(f[2], 0, 127);
    const auto order = tools::WholeNumber(f[3], 0, 30000);
    const auto priority = tools::WholeNumber(f[4], 0, 30);
    if (!room || !region || !order || !priority) {
        error = "room and region must be 0-127, order 0-30000, priority 0-30";
        return std::nullopt;
    }
    ccm.room = static_cast<int>(*room);
    ccm.region = static_cast<int>(*region);
    ccm.order = static_cast<int>(*order);
    ccm.priority = static_cast<int>(*priority);

    // LEVEL or LEVEL_0 / LEVEL_1, each "_" also written "-".
    std::string level(f[5]);
    std::replace(level.begin(), level.end(), '-', '_');
    std::string suffix = "_0";
    if (level.ends_with("_0") || level.ends_with("_1")) {
        suffix = level.substr(level.size() - 2);
        level.resize(level.size() - 2);
    }
    const auto known = std::find_if(std::begin(kLevels), std::end(kLevels),
                                    [&](const Level& l) { return level == l.name; });
    if (known == std::end(kLevels)) {
        error = "level must be A_1S, A_10S or A_1M, optionally followed by _0 or _1 "
                "(or - for _)";
        return std::nullopt;
    }
    ccm.level = level + suffix;
    ccm.intervalMs = known->intervalMs;

    if (receives) {
        ccm.value.clear();
        ccm.cast = 0;
    } else {
        const auto decimals = DecimalsOf(f[6]);
        if (!decimals) {
            error = "value must be a decimal number such as 23.0 or -4";
            return std::nullopt;
        }
        ccm.value = f[6];
        ccm.cast = *decimals;
    }
    ccm.unit.clear();
    if (f.size() >= 8 - shift) {
        const std::string_view unit = f[7 - shift];
        if (!IsPlainText(unit) || unit.size() > 32) {
            error = "unit must be printable text of at most 32 bytes";
            return std::nullopt;
        }
        ccm.unit = unit;
    }
    if (f.size() == 9 - shift) {
        const auto cast = tools::WholeNumber(f[8 - shift], 0, 9);
        if (!cast) {
            error = "cast must be 0-9";
            return std::nullopt;
        }
        ccm.cast = static_cast<int>(*cast);
    }
    return ccm;
}

std::string FaultList(unsigned faults) {
    std::string out;
    for (const FaultInfo& f : kFaults) {
        if ((faults >> static_cast<unsigned>(f.fault)) & 1U)
            out += (out.empty() ? "" : ",") + std::string(f.name);
    }
    return out.empty() ? "none" : out;
}

const std::string& HelpText() {
    static const std::string text = [] {
        // One line per fault under --fault: "    xml               each DATA ...".
        std::string faults;
        for (const FaultInfo& f : kFaults) {
            std::string line = "    " + std::string(f.name);
            line.resize(22, ' ');
            faults += line + std::string(f.help) + "\n";
        }
        std::string help = tools::WithPorts(kHelp);
        help.replace(help.find("{faults}"), 8, faults);
        return help;
    }();
    return text;
}

ParsedOptions ParseOptions(const std::vector<std::string_view>& args) {
    ParsedOptions result;
    Config& config = result.config;
    bool ownCcms = false;
    bool version = false;

    const auto fail = [&](std::string message) {
        result.kind = ParsedOptions::Kind::Error;
        result.error = std::move(message);
        return result;
    };
    const auto ccm = [&](std::string name, bool receives) -> tools::Option {
        return {name, true, [&, name, receives](const char* v) -> std::string {
                    if (!v)
                        return "--" + name + " needs a value";
                    std::string why;
                    auto parsed = ParseCcm(v, receives, why);
                    if (!parsed)
                        return "bad --" + name + " '" + v + "': " + why;
                    ownCcms = true;
                    config.ccms.push_back(std::move(*parsed));
                    return "";
                }};
    };
    // Printable text of 1 to 64 bytes.
    const auto label = [](std::string name, std::string& out) -> tools::Option {
        std::string error = "--" + name + " needs printable text of 1 to 64 bytes";
        return {std::move(name), true, [&out, error = std::move(error)](const char* v) {
                    const std::string_view value = v ? v : "";
                    if (!v || value.empty() || value.size() > 64 || !IsPlainText(value))
                        return error;
                    out = value;
                    return std::string();
                }};
    };
    const auto ipv4 = [](std::string name, std::string& out) -> tools::Option {
        std::string error = "--" + name + " needs an IPv4 address such as 192.168.1.10";
        return {std::move(name), true, [&out, error = std::move(error)](const char* v) {
                    if (!v || !IsIpv4(v))
                        return error;
                    out = v;
                    return std::string();
                }};
    };
    const auto port = [](std::string name, std::uint16_t& out) {
        std::string error = "--" + name + " needs a port 1-65535";
        return tools::WholeNumberOption(
            std::move(name), 1, 65535, std::move(error),
            [&out](long long n) { out = static_cast<std::uint16_t>(n); });
    };

    const std::vector<tools::Option> table = {
        tools::Flag("no-data", [&] { config.sendData = false; }),
        tools::Flag("no-request-port", [&] { config.requestSocket = false; }),
        tools::Flag("version", [&] { version = true; }),
        ccm("ccm", false),
        ccm("receive-ccm", true),
        tools::WholeNumberOption("nodes", 1, kMaxNodes,
                                 "--nodes needs a whole number 1-" + std::to_string(kMaxNodes),
                                 [&](long long n) { config.nodes = static_cast<int>(n); }),
        label("name", config.name),
        label("vendor", config.vendor),
        {"uecsid", true,
         [&](const char* v) {
             const std::string_view value = v ? v : "";
             if (value.size() != 12 || !std::all_of(value.begin(), value.end(), IsHex))
                 return std::string("--uecsid needs 12 hex digits");
             config.uecsid = UpperHex(value);
             return std::string();
         }},
        {"mac", true,
         [&](const char* v) {
             const auto mac = v ? ParseMac(v) : std::nullopt;
             if (!mac)
                 return std::string("--mac needs 12 hex digits, optionally separated by : or -");
             config.mac = *mac;
             return std::string();
         }},
        ipv4("ip", config.ip),
        ipv4("data-to", config.dataTo),
        tools::ChoiceOption("reply-to",
                            {{"port", [&] { config.replyTo = ReplyTo::Port; }},
                             {"source", [&] { config.replyTo = ReplyTo::Source; }}},
                            "--reply-to must be port or source"),
        tools::SecondsOption("duration", "--duration needs a positive number of seconds",
                             [&](double s) { config.durationSeconds = s; }),
        tools::WholeNumberOption("count", 1, tools::kMaxCount,
                                 "--count needs a positive whole number",
                                 [&](long long n) { config.count = n; }),
        port("data-port", config.dataPort),
        port("request-port", config.requestPort),
        port("scan-port", config.scanPort),
        {"fault", true,
         [&](const char* v) {
             const std::string_view value = v ? v : "";
             std::string names;
             for (const FaultInfo& f : kFaults) {
                 if (f.name == value) {
                     config.faults |= 1U << static_cast<unsigned>(f.fault);
                     return std::string();
                 }
                 names += (names.empty() ? "" : ", ") + std::string(f.name);
             }
             return "--fault must be one of " + names;
         }},
    };

    std::vector<std::string> line{"tolvane-node"};
    line.insert(line.end(), args.begin(), args.end());
    const tools::Parsed parsed = tools::ParseOptions(line, table);
    if (parsed.help) {
        result.kind = ParsedOptions::Kind::Help;
        return result;
    }
    if (!parsed.error.empty())
        return fail(parsed.error);
    if (version) {
        result.kind = ParsedOptions::Kind::Version;
        return result;
    }
    // The node takes no arguments besides its options.
    if (!parsed.positional.empty())
        return fail("unknown option '" + parsed.positional.front() + "' (see --help)");

    if (config.requestPort == config.scanPort || config.dataPort == config.scanPort ||
        config.dataPort == config.requestPort)
        return fail("--data-port, --request-port and --scan-port must differ");
    if (!ownCcms) {
        std::string unused;
        config.ccms.push_back(*ParseCcm("InAirTemp:1:1:1:29:A_1S:23.0:C:1", false, unused));
    }
    // The orders the run's nodes send each CCM with, and with Fault::Undeclared as many
    // again past them (node k's undeclared copy has its order plus OrderSteps()), must
    // stay within the protocol's range.
    const int steps = config.OrderSteps() * (config.Has(Fault::Undeclared) ? 2 : 1);
    for (const Ccm& c : config.ccms) {
        if (!c.receives && c.order + steps - 1 > kMaxOrder) {
            return fail("CCM " + c.type + " order " + std::to_string(c.order) + " with --nodes " +
                        std::to_string(config.nodes) +
                        (config.Has(Fault::Undeclared) ? " and --fault undeclared" : "") +
                        " passes " + std::to_string(kMaxOrder));
        }
    }
    return result;
}

} // namespace node
