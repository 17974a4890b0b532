/*
 * Turns the argument list into one Command, which says what to run and with which settings, or
 * holds the help, a version request or an error text. ParseCommandLine picks a parser by the first
 * word; that parser builds a table of options whose callbacks write straight into the Command it
 * will return. Read runs the table over the arguments, and afterwards the parser checks what
 * depends on several options together. Nothing is printed or opened here: a failure travels back
 * as a Command of kind Error. As the callbacks hold references, a table must not outlive the
 * Command it fills.
 */
#include "options.h"

#include "common/optiontable.h"
#include "text/cp932.h"

#include <algorithm>
#include <set>

namespace cli {
namespace {

// The help, its ports filled in by UsageText().
constexpr char kUsage[] =
    R"(Usage: tolvane-cli listen [OPTION]...
       tolvane-cli send [--to ADDR | --broadcast] [--port PORT] [--every SECONDS]
                        [--count N] [--empty] (TEXT | --file FILE | -)
       tolvane-cli scan nodes [OPTION]...
       tolvane-cli scan ccm [--page N] [OPTION]...
       tolvane-cli search TYPE [OPTION]...
       tolvane-cli check [--to ADDR | --broadcast] [--duration SECONDS]
                         [--format text|json] [--junit FILE] [--strict]
       tolvane-cli publish --broker URL [--topic PREFIX] [--qos 0|1|2] [OPTION]...
       tolvane-cli --help | --version
Receives, sends and scans UECS messages (XML text, one per UDP datagram on the
ports {data}, {request} and {scan}) as the Tolvane window does, for scripts and
machines without a display.

listen: binds the UECS ports (no address reuse) and writes one line for each
datagram that passes the filters, as the window shows it.
  --ports LIST        the ports to bind, from {data},{request},{scan} (default all)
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
  --stats             at the end, the datagrams received, shown and dropped
                      as oversized, on standard error

send: sends TEXT (or the contents of FILE, or standard input for -; one final
line break dropped) as one datagram from port {data}, in CP932.
  --to ADDR           to this address (a name is resolved once)
  --broadcast         to 255.255.255.255 (default)
  --port PORT         {data}, {request} or {scan} (default {data})
  --every SECONDS     send again every SECONDS (at least 0.01) until --count
                      sends are done or a signal ends the program
  --count N           send N times (default 1), every second without --every
  --empty             send an empty message too (without it an empty TEXT,
                      FILE or standard input is refused with status 2)

scan nodes, scan ccm, search TYPE: sends the node scan, the CCM scan of one
page or the search for the providers of CCM TYPE from port {request} and writes
the replies that arrive within the wait, as listen does.
  --page N            the CCM scan's page, 0-99 (default 1; 0 sends no page)
  --to ADDR           to this address instead of by broadcast; only its
                      replies are written and counted
  --all               with --to, the replies from other addresses too
  --broadcast         by broadcast (default)
  --wait SECONDS      how long to take replies (default 2)
  --format FORMAT     record or json, as for listen
  --stats             the counts at the end, as for listen

check: tells whether each node on the network speaks UECS 1.00-E10 right. It
sends a node scan, a CCM scan of every page of every node it hears (each page
twice) and a search for every CCM type sent, listens, then reports by node and
rule: xml, version, data, type, ip, interval, undeclared, silent, ccmscan,
node, conflict (errors) and search (a warning).
  --to ADDR           judge only the node at this address (requests go to it)
  --broadcast         judge every node, the node scan by broadcast (default)
  --duration SECONDS  how long to listen (default 30; intervals of a minute
                      need 150)
  --format FORMAT     text: by node, one line a finding (default); json: one
                      JSON object a finding and a last line with the
                      summary
  --junit FILE        also write a JUnit XML report to FILE, one testsuite a
                      node and one testcase a rule
  --strict            warnings count as errors

publish: takes what listen would show and publishes each message to an MQTT
broker as listen's JSON line: DATA retained at PREFIX/data/TYPE/ROOM/REGION/
ORDER; NODE, CCMNUM, SERVER and the requests (NODESCAN, CCMSCAN, SEARCH) at
PREFIX/node/SENDER, PREFIX/ccm/SENDER, PREFIX/server/SENDER and
PREFIX/request/SENDER; anything else at PREFIX/text/SENDER. PREFIX/status/ID
is "online" (retained) while it runs and "offline" after. A broker that goes
away is tried again, and the messages wait in memory meanwhile.
  --broker URL        mqtt://HOST[:PORT] (default port 1883) or
                      mqtts://HOST[:PORT] (TLS, default port 8883)
  --topic PREFIX      the topics' first levels (default uecs)
  --qos N             0, 1 or 2 (default 1)
  --client-id ID      the client id (default tolvane-cli-HOSTNAME)
  --username NAME     log in as NAME
  --password-file FILE  with the password on FILE's first line
  --cafile FILE       mqtts: the CA certificates to trust (default the
                      system's, /etc/ssl/certs)
  --cert FILE --key FILE  mqtts: a client certificate and its key
  --queue N           messages that may wait for the broker (default 100000;
                      more are dropped and counted on standard error)
  --ports, --only-ip, --ignore-ip, --only-ccm, --ignore-ccm, --count,
  --seconds           as for listen

  -h, --help          show this help and exit
  -V, --version       show the version and exit

Text arguments are taken in the locale's encoding and compared and sent as
CP932. An option with a value is given once at most. Datagrams over 8192 bytes
are dropped and counted on standard error at the end.

Exit status: 0 success (scan: at least one reply; check: every node passed),
1 failure (a port held by another program, a send that fails, an output that
cannot be written; check: a node with an error), 2 bad command line (send: an
empty message without --empty), 3 no reply
to a scan (check: no node heard), 129 ended by SIGHUP, 130 ended by SIGINT.
A closed standard output (a reader that has gone) ends quietly with 0.
Signals: SIGTERM ends with 0 (scan and check: their own status), even while a
write waits; SIGINT ends with 130; SIGHUP ends with 129, but listen --output
reopens its file and publish connects to the broker anew; a signal ignored at
start (nohup) stays ignored. Publish ends by sending "offline", waiting at
most 2 s for its queue.
)";

// Two steps: the locale's bytes become a QString, which is then encoded as CP932. The argument
// must not be null, so callers test for a missing value first.
QByteArray Cp932(const char* text) {
    return text::EncodeCp932(QString::fromLocal8Bit(text));
}

// Takes a long long so that a parsed number can be looked up before it is narrowed to int.
bool IsUecsPort(long long port) {
    return std::ranges::find(uecs::kPorts, port) != std::end(uecs::kPorts);
}

// The parsers return this directly, so whatever they had filled in before the failure is dropped
// with their own Command.
Command Fail(std::string error) {
    Command c;
    c.kind = Command::Kind::Error;
    c.error = std::move(error);
    return c;
}

Command Help() {
    Command c;
    c.kind = Command::Kind::Help;
    c.help = UsageText();
    return c;
}

// A filter's text: any text, an empty one too, as the window's edit takes it.
tools::Option Filter(std::string name, std::optional<QByteArray>& out) {
    // The message is built before name is moved into the option; the other way round it would be
    // made from a moved-from string. The same order is kept in FileName and in the text helper of
    // ParsePublish.
    std::string missing = "--" + name + " needs a value";
    return {std::move(name), true, [&out, missing = std::move(missing)](const char* v) {
                // An empty value still sets the optional, so a filter given as "" stays distinct
                // from a filter not given at all. An empty return string means success, here and
                // in the other callbacks.
                out = v ? Cp932(v) : QByteArray();
                return v ? std::string() : missing;
            }};
}

// A file name: not empty.
tools::Option FileName(std::string name, QString& out) {
    std::string error = "--" + name + " needs a file name";
    return {std::move(name), true, [&out, error = std::move(error)](const char* v) {
                // Since an empty name is refused, the parsers can read an empty QString as "option
                // not given", as ParseSend does for --file and ParsePublish for --cert and --key.
                if (!v || !*v)
                    return error;
                out = QString::fromLocal8Bit(v);
                return std::string();
            }};
}

// The two choices write through a reference to the caller's field, so that field has to stay in
// place until the options have been read.
tools::Option FormatOption(Format& out) {
    return tools::ChoiceOption(
        "format",
        {{"record", [&out] { out = Format::Record; }}, {"json", [&out] { out = Format::Json; }}},
        "--format must be record or json");
}

tools::Option CountOption(std::optional<long long>& out) {
    return tools::WholeNumberOption("count", 1, tools::kMaxCount,
                                    "--count needs a positive whole number",
                                    [&out](long long n) { out = n; });
}

// --to and --broadcast, shared by send and the scans: one of them at most.
struct TargetChoice {
    // A reference into the Command being filled: the choice takes effect there at once, with no
    // copying back at the end.
    Target& target;
    bool chosen = false;

    // Returns an empty string on success, otherwise the error. "--broadcast --broadcast" passes,
    // while "--to A --broadcast" and "--broadcast --to A" fail on their second option. A second
    // --to does not get this far, because Read refuses it first as given twice.
    std::string Take(bool broadcast, const char* v) {
        if (chosen && broadcast && target.broadcast)
            return ""; // --broadcast again, a flag
        if (chosen)
            return "give one of --to and --broadcast";
        chosen = true;
        if (broadcast) {
            target.broadcast = true;
            return "";
        }
        if (!v)
            return "--to needs an address";
        // Cleared explicitly, so that an address wins over whatever default the target started
        // with.
        target.broadcast = false;
        target.host = Cp932(v);
        return "";
    }

    // Both callbacks keep this pointer, so the TargetChoice must neither move nor end before the
    // table has been read. The parsers declare it as a local ahead of their table for that reason.
    void AddTo(std::vector<tools::Option>& table) {
        table.push_back({"to", true, [this](const char* v) { return Take(false, v); }});
        table.push_back({"broadcast", false, [this](const char* v) { return Take(true, v); }});
    }
};

// The options of args[from..] against table; on success the positional
// arguments are in positional. Gives the Help or Error command, or nothing.
// An option with a value that comes twice is refused (the first would be
// lost without a word), unless its name is in repeatable; flags may repeat.
std::optional<Command> Read(const std::vector<std::string>& args, std::size_t from,
                            const std::vector<tools::Option>& table,
                            std::vector<std::string>& positional,
                            const std::set<std::string>& repeatable = {}) {
    // ParseOptions gets a line shaped like a program's own arguments, with the name first. For
    // "tolvane-cli scan nodes --all" and from 3 the line is "tolvane-cli --all". The caller must
    // make sure that from is not beyond the end of args; ParseCommandLine checks the size before
    // it calls a parser.
    std::vector<std::string> line{args.empty() ? std::string("tolvane-cli") : args[0]};
    line.insert(line.end(), args.begin() + static_cast<std::ptrdiff_t>(from), args.end());
    std::set<std::string> given;
    // The wrapping below changes the callbacks, so it is done on a copy and the caller's table
    // stays as it was.
    std::vector<tools::Option> once = table;
    for (tools::Option& o : once) {
        if (!o.takesValue || repeatable.contains(o.name))
            continue;
        // Wraps the option's own callback: the name is noted first, and when it was there already
        // the wrapped callback is not run, so the first value is not overwritten. For "--count 3
        // --count 5" the second call returns "--count given twice". The set is held by reference
        // and lives in this function, which is enough because the wrapped table is local too.
        o.take = [&given, name = o.name, take = std::move(o.take)](const char* v) {
            if (!given.insert(name).second)
                return "--" + name + " given twice";
            return take(v);
        };
    }
    tools::Parsed parsed = tools::ParseOptions(line, once);
    // Help is answered before an error, and before the checks the parsers make after Read. So
    // "publish --help" shows the help although --broker is missing.
    if (parsed.help)
        return Help();
    if (!parsed.error.empty())
        return Fail(parsed.error);
    positional = std::move(parsed.positional);
    return std::nullopt;
}

// --ports LIST: the UECS ports to bind, each once.
tools::Option PortsOption(std::vector<int>& ports) {
    return {"ports", true, [&ports](const char* v) {
                const std::string portsError = tools::WithPorts(
                    "--ports needs a list of {data}, {request} and {scan}, each once");
                // The list replaces the default ports rather than adding to them. After a bad item
                // the vector may be partly filled, which does no harm: the error makes Read return
                // a Fail command in place of the one holding it.
                ports.clear();
                std::set<long long> seen;
                const std::string list = v ? v : "";
                std::size_t start = 0;
                // Walks the list item by item: for "A,B" the first round takes A and moves start
                // past the comma, the second finds no comma, takes B and leaves. A null value
                // skips the loop, and the empty vector then gives the error.
                while (v) {
                    const std::size_t comma = list.find(',', start);
                    // For the last item comma is npos, so the length is a huge number, which
                    // substr cuts down to what remains.
                    const auto port = tools::WholeNumber(
                        std::string_view(list).substr(start, comma - start), 1, 65535);
                    // An insert that finds the port already in the set fails, which is how a port
                    // listed twice is refused.
                    if (!port || !IsUecsPort(*port) || !seen.insert(*port).second)
                        return portsError;
                    ports.push_back(static_cast<int>(*port));
                    if (comma == std::string::npos)
                        break;
                    start = comma + 1;
                }
                return ports.empty() ? portsError : std::string();
            }};
}

// What listen and publish both take: the ports, the four filters, --count
// and --seconds.
std::vector<tools::Option> ReceiveOptions(ListenOptions& o) {
    // These options refer to fields of o. ParsePublish passes the ListenOptions inside its own
    // PublishOptions, so the same callbacks serve both commands.
    return {
        PortsOption(o.ports),
        Filter("only-ip", o.onlyIp),
        Filter("ignore-ip", o.ignoreIp),
        Filter("only-ccm", o.onlyCcm),
        Filter("ignore-ccm", o.ignoreCcm),
        CountOption(o.count),
        tools::SecondsOption("seconds", "--seconds needs a positive number of seconds",
                             [&o](double s) { o.seconds = s; }),
    };
}

Command ParseListen(const std::vector<std::string>& args) {
    Command c;
    c.kind = Command::Kind::Listen;
    ListenOptions& o = c.listen;
    // Starts from the shared receive options; those added after it are not taken by publish, whose
    // output goes to the broker.
    std::vector<tools::Option> table = ReceiveOptions(o);
    table.push_back(FormatOption(o.format));
    table.push_back(FileName("output", o.output));
    table.push_back(tools::Flag("stats", [&] { o.stats = true; }));
    std::vector<std::string> positional;
    if (auto done = Read(args, 2, table, positional))
        return *done;
    if (!positional.empty())
        return Fail("listen takes no argument '" + positional.front() + "' (see --help)");
    return c;
}

Command ParseSend(const std::vector<std::string>& args) {
    Command c;
    c.kind = Command::Kind::Send;
    SendOptions& o = c.send;
    TargetChoice target{o.target};
    std::vector<tools::Option> table;
    target.AddTo(table);
    const std::string portError = tools::WithPorts("--port must be {data}, {request} or {scan}");
    table.push_back({"port", true, [&](const char* v) {
                         // A missing value and an unreadable number both end as an empty optional,
                         // so one test below covers them and a number that is no UECS port.
                         const auto p = v ? tools::WholeNumber(v, 1, 65535) : std::nullopt;
                         if (!p || !IsUecsPort(*p))
                             return portError;
                         o.port = static_cast<int>(*p);
                         return std::string();
                     }});
    // The callback given to SecondsOption has no way to return an error, so it notes the short
    // interval here, and the refusal follows once Read has succeeded. For "--every 0.001" the
    // value is stored first, then the command fails.
    bool everyTooShort = false;
    table.push_back(
        tools::SecondsOption("every", "--every needs a positive number of seconds", [&](double s) {
            o.everySeconds = s;
            everyTooShort = s < kMinEverySeconds;
        }));
    table.push_back(CountOption(o.count));
    table.push_back(FileName("file", o.file));
    table.push_back(tools::Flag("empty", [&] { o.empty = true; }));
    std::vector<std::string> positional;
    if (auto done = Read(args, 2, table, positional))
        return *done;
    if (everyTooShort)
        return Fail("--every must be at least 0.01 seconds");
    // Counts the places the message could come from: "send hi" gives 1, "send" alone 0, and "send
    // hi --file f" 2. Exactly 1 is accepted, so below this point there is at most one positional
    // argument, and none when a file was named.
    const int sources = static_cast<int>(positional.size()) + (o.file.isEmpty() ? 0 : 1);
    if (sources != 1)
        return Fail("send needs one of TEXT, --file FILE and - (see --help)");
    if (!positional.empty()) {
        // A single dash selects standard input and leaves text unset, so a message consisting of
        // just "-" cannot be given as TEXT.
        if (positional.front() == "-")
            o.standardInput = true;
        else
            o.text = QString::fromLocal8Bit(positional.front().c_str());
    }
    // Judges TEXT alone, since its content is known already. A file or standard input has not been
    // read at this point, so nothing is decided about it here.
    if (o.text && o.text->isEmpty() && !o.empty)
        return Fail(kEmptyMessage);
    return c;
}

// Serves scan nodes, scan ccm and search. The request decides which options and arguments are
// taken; from is 2 for search, which is one word, and 3 for the two scans, which are two.
Command ParseScan(const std::vector<std::string>& args, Request request, std::size_t from) {
    Command c;
    c.kind = Command::Kind::Scan;
    ScanOptions& o = c.scan;
    o.request = request;
    TargetChoice target{o.target};
    std::vector<tools::Option> table;
    target.AddTo(table);
    table.push_back(tools::SecondsOption("wait", "--wait needs a positive number of seconds",
                                         [&](double s) { o.waitSeconds = s; }));
    table.push_back(FormatOption(o.format));
    table.push_back(tools::Flag("all", [&] { o.all = true; }));
    table.push_back(tools::Flag("stats", [&] { o.stats = true; }));
    // The page option enters the table for the CCM scan alone, so the other two requests do not
    // know it.
    if (request == Request::CcmScan)
        table.push_back(
            tools::WholeNumberOption("page", 0, 99, "--page needs a whole number 0-99",
                                     [&](long long p) { o.page = static_cast<int>(p); }));
    std::vector<std::string> positional;
    if (auto done = Read(args, from, table, positional))
        return *done;
    // Search is the one request with a positional argument, its CCM type, and it needs exactly
    // one. For the scans a leftover word is refused, so "scan nodes 5" fails instead of ignoring
    // the 5.
    if (request == Request::Search) {
        if (positional.size() != 1)
            return Fail("search needs one CCM type (see --help)");
        o.ccmType = Cp932(positional.front().c_str());
    } else if (!positional.empty()) {
        return Fail("unexpected argument '" + positional.front() + "' (see --help)");
    }
    return c;
}

Command ParseCheck(const std::vector<std::string>& args) {
    Command c;
    c.kind = Command::Kind::Check;
    CheckOptions& o = c.check;
    // Shares the rule of send and the scans that --to and --broadcast exclude each other.
    TargetChoice target{o.target};
    std::vector<tools::Option> table;
    target.AddTo(table);
    table.push_back(tools::SecondsOption("duration",
                                         "--duration needs a positive number of seconds",
                                         [&](double s) { o.durationSeconds = s; }));
    // Has its own choice list because check writes text or json; FormatOption offers record and
    // json and sets a different type.
    table.push_back(tools::ChoiceOption("format",
                                        {{"text", [&] { o.format = CheckFormat::Text; }},
                                         {"json", [&] { o.format = CheckFormat::Json; }}},
                                        "--format must be text or json"));
    table.push_back(FileName("junit", o.junit));
    table.push_back(tools::Flag("strict", [&] { o.strict = true; }));
    std::vector<std::string> positional;
    if (auto done = Read(args, 2, table, positional))
        return *done;
    if (!positional.empty())
        return Fail("check takes no argument '" + positional.front() + "' (see --help)");
    return c;
}

Command ParsePublish(const std::vector<std::string>& args) {
    Command c;
    c.kind = Command::Kind::Publish;
    PublishOptions& o = c.publish;
    // Makes an option that refuses a missing or empty value before store sees it, so store may use
    // its pointer without a test. Whatever store returns is the result: an empty string for
    // success, otherwise the error, as --topic uses it. The store lambda is copied into the
    // option, but its references still point at this function's locals.
    const auto text = [](std::string name, auto store) -> tools::Option {
        std::string error = "--" + name + " needs a value";
        return {std::move(name), true, [store, error = std::move(error)](const char* v) {
                    if (!v || !*v)
                        return error;
                    return store(v);
                }};
    };
    std::vector<tools::Option> table = ReceiveOptions(o.receive);
    table.insert(table.end(),
                 {
                     text("broker",
                          [&](const char* v) {
                              // Kept as typed and parsed after Read, so the error for a bad URL
                              // comes after those for single options.
                              o.broker = v;
                              return std::string();
                          }),
                     text("topic",
                          [&](const char* v) {
                              // The locale's bytes become UTF-8, the encoding MQTT uses for
                              // topics, and the check below runs on those bytes.
                              o.topic = QString::fromLocal8Bit(v).toUtf8();
                              // The bytes are read as unsigned: with a signed char the bytes of a
                              // non-ASCII letter, 0x80 and above, would be negative, count as
                              // below 0x20 and be refused. + and # are MQTT's wildcards, which a
                              // topic that is published to must not contain.
                              for (const unsigned char c : o.topic)
                                  if (c == '+' || c == '#' || c < 0x20 || c == 0x7f)
                                      return std::string(
                                          "--topic must hold no +, # or control character");
                              return std::string();
                          }),
                     tools::WholeNumberOption("qos", 0, 2, "--qos must be 0, 1 or 2",
                                              [&](long long q) { o.qos = static_cast<int>(q); }),
                     text("client-id",
                          [&](const char* v) {
                              o.clientId = QString::fromLocal8Bit(v).toUtf8();
                              return std::string();
                          }),
                     text("username",
                          [&](const char* v) {
                              o.username = QString::fromLocal8Bit(v).toStdString();
                              return std::string();
                          }),
                     FileName("password-file", o.passwordFile),
                     FileName("cafile", o.cafile),
                     FileName("cert", o.cert),
                     FileName("key", o.key),
                     tools::WholeNumberOption("queue", 1, tools::kMaxCount,
                                              "--queue needs a positive whole number",
                                              [&](long long n) { o.queue = n; }),
                 });
    std::vector<std::string> positional;
    if (auto done = Read(args, 2, table, positional))
        return *done;
    if (!positional.empty())
        return Fail("publish takes no argument '" + positional.front() + "' (see --help)");
    // This and the checks below wait until the options are all read, so their order on the command
    // line does not matter: --password-file may come before --username.
    if (o.broker.empty())
        return Fail("publish needs --broker URL (see --help)");
    const auto address = ParseBrokerUrl(o.broker);
    if (!address)
        return Fail("--broker needs mqtt://HOST[:PORT] or mqtts://HOST[:PORT]");
    // Has to be stored before the TLS check further down, which reads it.
    o.address = *address;
    if (!o.passwordFile.isEmpty() && !o.username)
        return Fail("--password-file needs --username");
    // Unequal means that one of the two was given without the other; both or neither passes.
    if (o.cert.isEmpty() != o.key.isEmpty())
        return Fail("--cert and --key go together");
    if (!o.address.tls && !(o.cafile.isEmpty() && o.cert.isEmpty() && o.key.isEmpty()))
        return Fail("--cafile, --cert and --key need an mqtts:// broker");
    return c;
}

} // namespace

std::string UsageText() {
    // The help text holds {data}, {request} and {scan} as placeholders, and WithPorts puts the
    // numbers in, as it does for the port errors above.
    return tools::WithPorts(kUsage);
}

// The first word decides alone: --help and --version are answered whatever follows them, and an
// option placed before the command, as in "--stats listen", is reported as an unknown command. The
// parsers rely on the size test here when they read from index 2.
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
    // A command of its own on the command line, but parsed as a third kind of scan.
    if (command == "search")
        return ParseScan(args, Request::Search, 2);
    if (command == "check")
        return ParseCheck(args);
    if (command == "publish")
        return ParsePublish(args);
    if (command == "scan") {
        // The size is tested before args[2] is touched, so a bare "scan" reaches the Fail below.
        if (args.size() >= 3 && args[2] == "nodes")
            return ParseScan(args, Request::NodeScan, 3);
        if (args.size() >= 3 && args[2] == "ccm")
            return ParseScan(args, Request::CcmScan, 3);
        // With no scan kind chosen Read is not reached, so help is answered here; "scan nodes
        // --help" goes through Read.
        if (args.size() >= 3 && (args[2] == "--help" || args[2] == "-h"))
            return Help();
        return Fail("scan needs nodes or ccm (see --help)");
    }
    return Fail("unknown command '" + command + "' (see --help)");
}

} // namespace cli
