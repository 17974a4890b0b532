#include "options.h"

#include <arpa/inet.h>
#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace node {

namespace {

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
                      node has its own sockets on its own address, and its MAC
                      address is --mac plus its number (0, 1, ...)
  --name TEXT         node name in NODESCAN replies (default tolvane-node)
  --vendor TEXT       vendor in NODESCAN replies (default Tolvane)
  --uecsid HEX        UECSID, 12 hex digits (default 000000000001)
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
                      UECS port (16529 for scans, 16521 for SEARCH; default);
                      source: reply to the requester's address and source port
                      (as some gateways do)
  --duration SECONDS  exit with status 0 after this many seconds
  --count N           exit with status 0 after N messages sent in all (DATA
                      and replies; a failed send counts too)
  --data-port PORT    port DATA is sent from, received on and sent to
                      (default 16520)
  --request-port PORT port SEARCH requests are received on (default 16521)
  --scan-port PORT    port NODESCAN and CCMSCAN requests are received on
                      (default 16529)
  -h, --help          show this help and exit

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
  START TIME nodes N ip ADDR ...
  RECV TIME to DEST from ADDR:PORT to-port PORT len N BYTES
  SEND TIME from ADDR:PORT to ADDR:PORT len N BYTES
  TAKE TIME node ADDR from ADDR:PORT type T room R region G order O
       priority P value V ip IP      (IP: the message's <IP> text, - if none)

Options take their value as --option VALUE or --option=VALUE, and may be
shortened to any unambiguous beginning (--rec for --receive-ccm). SIGTERM and
SIGINT end the program with status 0. Exit status 2 means a bad command line,
1 a failure to open the sockets.
)";

struct Level {
    std::string_view name;
    int intervalMs;
};

constexpr Level kLevels[] = {{"A_1S", 1000}, {"A_10S", 10000}, {"A_1M", 60000}};

std::optional<long long> ParseInteger(std::string_view text, long long low, long long high) {
    if (text.empty() || text.size() > 12)
        return std::nullopt;
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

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
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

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

std::optional<std::string> ParseMac(std::string_view text) {
    std::string digits;
    if (text.size() == 17) {
        const char separator = text[2];
        if (separator != ':' && separator != '-')
            return std::nullopt;
        for (std::size_t i = 0; i < text.size(); ++i) {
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
    const std::string copy(text);
    in_addr address{};
    return inet_pton(AF_INET, copy.c_str(), &address) == 1;
}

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
    const auto room = ParseInteger(f[1], 0, 127);
    const auto region = ParseInteger(f[2], 0, 127);
    const auto order = ParseInteger(f[3], 0, 30000);
    const auto priority = ParseInteger(f[4], 0, 30);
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
        const auto cast = ParseInteger(f[8 - shift], 0, 9);
        if (!cast) {
            error = "cast must be 0-9";
            return std::nullopt;
        }
        ccm.cast = static_cast<int>(*cast);
    }
    return ccm;
}

std::string_view HelpText() {
    return kHelp;
}

ParsedOptions ParseOptions(const std::vector<std::string_view>& args) {
    ParsedOptions result;
    Config& config = result.config;
    bool ownCcms = false;

    const auto fail = [&](std::string message) {
        result.kind = ParsedOptions::Kind::Error;
        result.error = std::move(message);
        return result;
    };

    enum Id {
        kHelp = 'h',
        kNoData = 1000,
        kNoRequestPort,
        kCcm,
        kReceiveCcm,
        kNodes,
        kName,
        kVendor,
        kUecsid,
        kMac,
        kIp,
        kDataTo,
        kReplyTo,
        kDuration,
        kCount,
        kDataPort,
        kRequestPort,
        kScanPort,
    };
    static const option kOptions[] = {
        {"help", no_argument, nullptr, kHelp},
        {"no-data", no_argument, nullptr, kNoData},
        {"no-request-port", no_argument, nullptr, kNoRequestPort},
        {"ccm", required_argument, nullptr, kCcm},
        {"receive-ccm", required_argument, nullptr, kReceiveCcm},
        {"nodes", required_argument, nullptr, kNodes},
        {"name", required_argument, nullptr, kName},
        {"vendor", required_argument, nullptr, kVendor},
        {"uecsid", required_argument, nullptr, kUecsid},
        {"mac", required_argument, nullptr, kMac},
        {"ip", required_argument, nullptr, kIp},
        {"data-to", required_argument, nullptr, kDataTo},
        {"reply-to", required_argument, nullptr, kReplyTo},
        {"duration", required_argument, nullptr, kDuration},
        {"count", required_argument, nullptr, kCount},
        {"data-port", required_argument, nullptr, kDataPort},
        {"request-port", required_argument, nullptr, kRequestPort},
        {"scan-port", required_argument, nullptr, kScanPort},
        {nullptr, 0, nullptr, 0},
    };
    const auto nameOf = [](int id) {
        for (const option& o : kOptions) {
            if (o.name && o.val == id)
                return std::string("--") + o.name;
        }
        return std::string("-") + static_cast<char>(id);
    };

    // getopt_long wants a writable argv: copies of the arguments behind it.
    std::vector<std::string> copies{"tolvane-node"};
    for (const std::string_view a : args)
        copies.emplace_back(a);
    std::vector<char*> argv;
    for (std::string& c : copies)
        argv.push_back(c.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(copies.size());
    optind = 0; // starts getopt afresh (glibc)
    opterr = 0; // the errors below are ours, one line each

    while (true) {
        const int id = getopt_long(argc, argv.data(), ":h", kOptions, nullptr);
        if (id == -1)
            break;
        if (id == '?') {
            const std::string given = argv[static_cast<std::size_t>(optind - 1)];
            if (optopt != 0 && given.starts_with("--") && given.find('=') != std::string::npos)
                return fail("option " + nameOf(optopt) + " takes no value");
            return fail("unknown option '" + given + "' (see --help)");
        }
        // A missing value reaches the checks below as no value at all.
        const int which = id == ':' ? optopt : id;
        const std::optional<std::string_view> value =
            id == ':' ? std::nullopt : std::optional<std::string_view>(optarg ? optarg : "");
        const std::string option = nameOf(which);
        const auto port = [&](std::uint16_t& out) -> bool {
            const auto n = value ? ParseInteger(*value, 1, 65535) : std::nullopt;
            if (!n)
                return false;
            out = static_cast<std::uint16_t>(*n);
            return true;
        };

        switch (which) {
        case kHelp: result.kind = ParsedOptions::Kind::Help; return result;
        case kNoData: config.sendData = false; break;
        case kNoRequestPort: config.requestSocket = false; break;
        case kCcm:
        case kReceiveCcm: {
            if (!value)
                return fail(option + " needs a value");
            std::string why;
            auto ccm = ParseCcm(*value, which == kReceiveCcm, why);
            if (!ccm)
                return fail("bad " + option + " '" + std::string(*value) + "': " + why);
            ownCcms = true;
            config.ccms.push_back(std::move(*ccm));
            break;
        }
        case kNodes: {
            const auto n = value ? ParseInteger(*value, 1, kMaxNodes) : std::nullopt;
            if (!n)
                return fail("--nodes needs a whole number 1-" + std::to_string(kMaxNodes));
            config.nodes = static_cast<int>(*n);
            break;
        }
        case kName:
        case kVendor:
            if (!value || value->empty() || value->size() > 64 || !IsPlainText(*value))
                return fail(option + " needs printable text of 1 to 64 bytes");
            (which == kName ? config.name : config.vendor) = *value;
            break;
        case kUecsid: {
            bool ok = value && value->size() == 12;
            for (std::size_t k = 0; ok && k < value->size(); ++k)
                ok = IsHex((*value)[k]);
            if (!ok)
                return fail("--uecsid needs 12 hex digits");
            config.uecsid = UpperHex(*value);
            break;
        }
        case kMac: {
            const auto mac = value ? ParseMac(*value) : std::nullopt;
            if (!mac)
                return fail("--mac needs 12 hex digits, optionally separated by : or -");
            config.mac = *mac;
            break;
        }
        case kIp:
        case kDataTo:
            if (!value || !IsIpv4(*value))
                return fail(option + " needs an IPv4 address such as 192.168.1.10");
            (which == kIp ? config.ip : config.dataTo) = *value;
            break;
        case kReplyTo:
            if (value == "port")
                config.replyTo = ReplyTo::Port;
            else if (value == "source")
                config.replyTo = ReplyTo::Source;
            else
                return fail("--reply-to must be port or source");
            break;
        case kDuration: {
            double seconds = 0;
            bool ok = value && !value->empty();
            if (ok) {
                const auto [end, ec] =
                    std::from_chars(value->data(), value->data() + value->size(), seconds);
                ok = ec == std::errc() && end == value->data() + value->size() &&
                     std::isfinite(seconds) && seconds > 0 && seconds <= 1e9;
            }
            if (!ok)
                return fail("--duration needs a positive number of seconds");
            config.durationSeconds = seconds;
            break;
        }
        case kCount: {
            const auto n = value ? ParseInteger(*value, 1, 1'000'000'000'000LL) : std::nullopt;
            if (!n)
                return fail("--count needs a positive whole number");
            config.count = *n;
            break;
        }
        case kDataPort:
            if (!port(config.dataPort))
                return fail("--data-port needs a port 1-65535");
            break;
        case kRequestPort:
            if (!port(config.requestPort))
                return fail("--request-port needs a port 1-65535");
            break;
        case kScanPort:
            if (!port(config.scanPort))
                return fail("--scan-port needs a port 1-65535");
            break;
        default: return fail("unknown option '" + option + "' (see --help)");
        }
    }
    // The node takes no arguments besides its options.
    if (optind < argc)
        return fail("unknown option '" + std::string(argv[static_cast<std::size_t>(optind)]) +
                    "' (see --help)");

    if (config.requestPort == config.scanPort || config.dataPort == config.scanPort ||
        config.dataPort == config.requestPort)
        return fail("--data-port, --request-port and --scan-port must differ");
    if (!ownCcms) {
        std::string unused;
        config.ccms.push_back(*ParseCcm("InAirTemp:1:1:1:29:A_1S:23.0:C:1", false, unused));
    }
    return result;
}

} // namespace node
