#include "options.h"

#include "text/cp932.h"

#include <getopt.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>

namespace cli {
namespace {

constexpr char kUsage[] =
    R"(Usage: tolvane-cli listen [OPTION]...
       tolvane-cli send [--to ADDR | --broadcast] [--port PORT] [--every SECONDS]
                        [--count N] (TEXT | --file FILE | -)
       tolvane-cli scan nodes [OPTION]...
       tolvane-cli scan ccm [--page N] [OPTION]...
       tolvane-cli search TYPE [OPTION]...
       tolvane-cli --help | --version
Receives, sends and scans UECS messages (XML text, one per UDP datagram on the
ports 16520, 16521 and 16529) as the Tolvane window does, for scripts and
machines without a display.

listen: binds the UECS ports (no address reuse) and writes one line for each
datagram that passes the filters, as the window shows it.
  --ports LIST        the ports to bind, from 16520,16521,16529 (default all)
  --only-ip ADDR      only datagrams from this sender address
  --ignore-ip ADDR    no datagrams from this sender address
  --only-ccm TEXT     only datagrams whose text contains TEXT
  --ignore-ccm TEXT   no datagrams whose text contains TEXT
  --format FORMAT     record: the receive log's record (time, address, port,
                      text, CR LF); json: one JSON object a line with time,
                      sender, port, text and the decoded message in "uecs"
                      (default record)
  --count N           end after N lines
  --seconds S         end after S seconds
  --output FILE       append to FILE instead of standard output; SIGHUP
                      reopens it (for log rotation)

send: sends TEXT (or the contents of FILE, or standard input for -; one final
line break dropped) as one datagram from port 16520, in CP932.
  --to ADDR           to this address (a name is resolved)
  --broadcast         to 255.255.255.255 (default)
  --port PORT         16520, 16521 or 16529 (default 16520)
  --every SECONDS     send again every SECONDS until --count sends are done
                      or a signal ends the program
  --count N           send N times (default 1, without --every)

scan nodes, scan ccm, search TYPE: sends the node scan, the CCM scan of one
page or the search for the providers of CCM TYPE from port 16521 and writes
the replies that arrive within the wait, as listen does.
  --page N            the CCM scan's page, 0-99 (default 1; 0 sends no page)
  --to ADDR           to this address instead of by broadcast
  --broadcast         by broadcast (default)
  --wait SECONDS      how long to take replies (default 2)
  --format FORMAT     record or json, as for listen

  -h, --help          show this help and exit
  -V, --version       show the version and exit

Text arguments are taken in the locale's encoding and compared and sent as
CP932. Exit status: 0 success (scan: at least one reply), 1 failure (a port
held by another program, a send that fails, an output that cannot be
written), 2 bad command line, 3 no reply to a scan. A closed standard output
ends listen quietly with status 0. SIGTERM and SIGINT end it with status 0.
)";

// One long option as the handlers see it: its getopt table entry and its id.
using Handler = std::function<std::string(int id, const char* value)>;

std::string Name(const std::vector<option>& table, int id) {
    for (const option& o : table) {
        if (o.name && o.val == id)
            return std::string("--") + o.name;
    }
    return "-" + std::string(1, static_cast<char>(id));
}

// Runs getopt_long over args[from..]; positional arguments are collected.
// The handler returns an error text, or "" when the option was taken. A
// missing value reaches the handler as nullptr.
std::string RunGetopt(const std::vector<std::string>& args, std::size_t from,
                      const std::vector<option>& longs, const Handler& handler,
                      std::vector<std::string>& positional, bool& help) {
    std::vector<std::string> copy(args.begin() + static_cast<std::ptrdiff_t>(from), args.end());
    copy.insert(copy.begin(), args.empty() ? std::string("tolvane-cli") : args[0]);
    std::vector<char*> argv;
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<option> table = longs;
    table.push_back({"help", no_argument, nullptr, 'h'});
    table.push_back({nullptr, 0, nullptr, 0});
    optind = 0; // starts getopt afresh (glibc)
    opterr = 0;
    const int argc = static_cast<int>(copy.size());
    while (true) {
        const int c = getopt_long(argc, argv.data(), ":h", table.data(), nullptr);
        if (c == -1)
            break;
        if (c == 'h') {
            help = true;
            return "";
        }
        if (c == ':') {
            const std::string error = handler(optopt, nullptr);
            return error.empty() ? Name(table, optopt) + " needs a value" : error;
        }
        if (c == '?') {
            const std::string given = argv[static_cast<std::size_t>(optind - 1)];
            if (optopt != 0 && given.starts_with("--") && given.find('=') != std::string::npos)
                return "option " + Name(table, optopt) + " takes no value";
            return "unknown option '" + given + "' (see --help)";
        }
        const std::string error = handler(c, optarg);
        if (!error.empty())
            return error;
    }
    for (int i = optind; i < argc; ++i)
        positional.emplace_back(argv[static_cast<std::size_t>(i)]);
    return "";
}

std::optional<long long> WholeNumber(const char* text, long long low, long long high) {
    if (!text)
        return std::nullopt;
    const std::size_t n = std::strlen(text);
    if (n == 0 || n > 15)
        return std::nullopt;
    long long value = 0;
    const auto [end, ec] = std::from_chars(text, text + n, value);
    if (ec != std::errc() || end != text + n || value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<double> PositiveSeconds(const char* text) {
    if (!text || !*text)
        return std::nullopt;
    const std::size_t n = std::strlen(text);
    double value = 0;
    const auto [end, ec] = std::from_chars(text, text + n, value);
    if (ec != std::errc() || end != text + n || !std::isfinite(value) || value <= 0 || value > 1e9)
        return std::nullopt;
    return value;
}

QByteArray Cp932(const char* text) {
    return text::EncodeCp932(QString::fromLocal8Bit(text));
}

std::optional<Format> FormatOf(const char* text) {
    if (text && std::strcmp(text, "record") == 0)
        return Format::Record;
    if (text && std::strcmp(text, "json") == 0)
        return Format::Json;
    return std::nullopt;
}

bool IsUecsPort(long long port) {
    return port == 16520 || port == 16521 || port == 16529;
}

enum Id {
    kPorts = 1000,
    kOnlyIp,
    kIgnoreIp,
    kOnlyCcm,
    kIgnoreCcm,
    kFormat,
    kCount,
    kSeconds,
    kOutput,
    kTo,
    kBroadcast,
    kPort,
    kEvery,
    kFile,
    kPage,
    kWait,
};

Command Fail(std::string error) {
    Command c;
    c.kind = Command::Kind::Error;
    c.error = std::move(error);
    return c;
}

Command Help() {
    Command c;
    c.kind = Command::Kind::Help;
    c.help = kUsage;
    return c;
}

Command ParseListen(const std::vector<std::string>& args) {
    Command c;
    c.kind = Command::Kind::Listen;
    ListenOptions& o = c.listen;
    const std::vector<option> table = {
        {"ports", required_argument, nullptr, kPorts},
        {"only-ip", required_argument, nullptr, kOnlyIp},
        {"ignore-ip", required_argument, nullptr, kIgnoreIp},
        {"only-ccm", required_argument, nullptr, kOnlyCcm},
        {"ignore-ccm", required_argument, nullptr, kIgnoreCcm},
        {"format", required_argument, nullptr, kFormat},
        {"count", required_argument, nullptr, kCount},
        {"seconds", required_argument, nullptr, kSeconds},
        {"output", required_argument, nullptr, kOutput},
    };
    const Handler handler = [&](int id, const char* v) -> std::string {
        switch (id) {
        case kPorts: {
            o.ports.clear();
            std::set<long long> seen;
            const std::string list = v ? v : "";
            std::size_t start = 0;
            while (v) {
                const std::size_t comma = list.find(',', start);
                const std::string part = list.substr(start, comma - start);
                const auto port = WholeNumber(part.c_str(), 1, 65535);
                if (!port || !IsUecsPort(*port) || !seen.insert(*port).second)
                    return "--ports needs a list of 16520, 16521 and 16529, each once";
                o.ports.push_back(static_cast<int>(*port));
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
            if (o.ports.empty())
                return "--ports needs a list of 16520, 16521 and 16529, each once";
            return "";
        }
        case kOnlyIp:
            o.onlyIp = v ? Cp932(v) : QByteArray();
            return v ? "" : "--only-ip needs a value";
        case kIgnoreIp:
            o.ignoreIp = v ? Cp932(v) : QByteArray();
            return v ? "" : "--ignore-ip needs a value";
        case kOnlyCcm:
            o.onlyCcm = v ? Cp932(v) : QByteArray();
            return v ? "" : "--only-ccm needs a value";
        case kIgnoreCcm:
            o.ignoreCcm = v ? Cp932(v) : QByteArray();
            return v ? "" : "--ignore-ccm needs a value";
        case kFormat: {
            const auto f = FormatOf(v);
            if (!f)
                return "--format must be record or json";
            o.format = *f;
            return "";
        }
        case kCount: {
            const auto n = WholeNumber(v, 1, 1'000'000'000'000'000LL);
            if (!n)
                return "--count needs a positive whole number";
            o.count = *n;
            return "";
        }
        case kSeconds: {
            const auto s = PositiveSeconds(v);
            if (!s)
                return "--seconds needs a positive number of seconds";
            o.seconds = *s;
            return "";
        }
        case kOutput:
            if (!v || !*v)
                return "--output needs a file name";
            o.output = QString::fromLocal8Bit(v);
            return "";
        }
        return "unknown option";
    };
    std::vector<std::string> positional;
    bool help = false;
    const std::string error = RunGetopt(args, 2, table, handler, positional, help);
    if (help)
        return Help();
    if (!error.empty())
        return Fail(error);
    if (!positional.empty())
        return Fail("listen takes no argument '" + positional.front() + "' (see --help)");
    return c;
}

// --to and --broadcast, shared by send and the scans.
std::string TargetOption(Target& t, bool& chosen, int id, const char* v) {
    if (chosen)
        return "give one of --to and --broadcast";
    chosen = true;
    if (id == kBroadcast) {
        t.broadcast = true;
        return "";
    }
    if (!v)
        return "--to needs an address";
    t.broadcast = false;
    t.host = Cp932(v);
    return "";
}

Command ParseSend(const std::vector<std::string>& args) {
    Command c;
    c.kind = Command::Kind::Send;
    SendOptions& o = c.send;
    bool targetChosen = false;
    const std::vector<option> table = {
        {"to", required_argument, nullptr, kTo},
        {"broadcast", no_argument, nullptr, kBroadcast},
        {"port", required_argument, nullptr, kPort},
        {"every", required_argument, nullptr, kEvery},
        {"count", required_argument, nullptr, kCount},
        {"file", required_argument, nullptr, kFile},
    };
    const Handler handler = [&](int id, const char* v) -> std::string {
        switch (id) {
        case kTo:
        case kBroadcast: return TargetOption(o.target, targetChosen, id, v);
        case kPort: {
            const auto p = WholeNumber(v, 1, 65535);
            if (!p || !IsUecsPort(*p))
                return "--port must be 16520, 16521 or 16529";
            o.port = static_cast<int>(*p);
            return "";
        }
        case kEvery: {
            const auto s = PositiveSeconds(v);
            if (!s)
                return "--every needs a positive number of seconds";
            o.everySeconds = *s;
            return "";
        }
        case kCount: {
            const auto n = WholeNumber(v, 1, 1'000'000'000'000LL);
            if (!n)
                return "--count needs a positive whole number";
            o.count = *n;
            return "";
        }
        case kFile:
            if (!v || !*v)
                return "--file needs a file name";
            o.file = QString::fromLocal8Bit(v);
            return "";
        }
        return "unknown option";
    };
    std::vector<std::string> positional;
    bool help = false;
    const std::string error = RunGetopt(args, 2, table, handler, positional, help);
    if (help)
        return Help();
    if (!error.empty())
        return Fail(error);
    const int sources = static_cast<int>(positional.size()) + (o.file.isEmpty() ? 0 : 1);
    if (sources != 1)
        return Fail("send needs one of TEXT, --file FILE and - (see --help)");
    if (!positional.empty()) {
        if (positional.front() == "-")
            o.standardInput = true;
        else
            o.text = QString::fromLocal8Bit(positional.front().c_str());
    }
    return c;
}

Command ParseScan(const std::vector<std::string>& args, Request request, std::size_t from) {
    Command c;
    c.kind = Command::Kind::Scan;
    ScanOptions& o = c.scan;
    o.request = request;
    bool targetChosen = false;
    std::vector<option> table = {
        {"to", required_argument, nullptr, kTo},
        {"broadcast", no_argument, nullptr, kBroadcast},
        {"wait", required_argument, nullptr, kWait},
        {"format", required_argument, nullptr, kFormat},
    };
    if (request == Request::CcmScan)
        table.push_back({"page", required_argument, nullptr, kPage});
    const Handler handler = [&](int id, const char* v) -> std::string {
        switch (id) {
        case kTo:
        case kBroadcast: return TargetOption(o.target, targetChosen, id, v);
        case kWait: {
            const auto s = PositiveSeconds(v);
            if (!s)
                return "--wait needs a positive number of seconds";
            o.waitSeconds = *s;
            return "";
        }
        case kFormat: {
            const auto f = FormatOf(v);
            if (!f)
                return "--format must be record or json";
            o.format = *f;
            return "";
        }
        case kPage: {
            const auto p = WholeNumber(v, 0, 99);
            if (!p)
                return "--page needs a whole number 0-99";
            o.page = static_cast<int>(*p);
            return "";
        }
        }
        return "unknown option";
    };
    std::vector<std::string> positional;
    bool help = false;
    const std::string error = RunGetopt(args, from, table, handler, positional, help);
    if (help)
        return Help();
    if (!error.empty())
        return Fail(error);
    if (request == Request::Search) {
        if (positional.size() != 1)
            return Fail("search needs one CCM type (see --help)");
        o.ccmType = Cp932(positional.front().c_str());
    } else if (!positional.empty()) {
        return Fail("unexpected argument '" + positional.front() + "' (see --help)");
    }
    return c;
}

} // namespace

std::string UsageText() {
    return kUsage;
}

Command ParseCommandLine(const std::vector<std::string>& args) {
    if (args.size() < 2)
        return Fail("no command given (see --help)");
    const std::string& command = args[1];
    if (command == "--help" || command == "-h")
        return Help();
    if (command == "--version" || command == "-V") {
        Command c;
        c.kind = Command::Kind::Version;
        return c;
    }
    if (command == "listen")
        return ParseListen(args);
    if (command == "send")
        return ParseSend(args);
    if (command == "search")
        return ParseScan(args, Request::Search, 2);
    if (command == "scan") {
        if (args.size() >= 3 && args[2] == "nodes")
            return ParseScan(args, Request::NodeScan, 3);
        if (args.size() >= 3 && args[2] == "ccm")
            return ParseScan(args, Request::CcmScan, 3);
        if (args.size() >= 3 && (args[2] == "--help" || args[2] == "-h"))
            return Help();
        return Fail("scan needs nodes or ccm (see --help)");
    }
    return Fail("unknown command '" + command + "' (see --help)");
}

} // namespace cli
