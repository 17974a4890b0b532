#pragma once

#include "mqtturl.h"
#include "uecs/ports.h"

#include <QByteArray>
#include <QString>

#include <iterator>

#include <optional>
#include <string>
#include <vector>

// The command line of tolvane-cli: one command and its options, parsed with
// getopt_long, as plain values.
namespace cli {

enum class Format { Record, Json };

// The shortest --every send takes: a hundred sends a second at most.
inline constexpr double kMinEverySeconds = 0.01;

// What send says of an empty message without --empty (status 2).
inline constexpr char kEmptyMessage[] =
    "the message is empty; give --empty to send an empty datagram";

struct Target {
    bool broadcast = true; // the window starts on broadcast
    QByteArray host;       // with --to, as typed (CP932)
};

struct ListenOptions {
    std::vector<int> ports{std::begin(uecs::kPorts), std::end(uecs::kPorts)};
    // As the window's edits give them: the check box's state and the text.
    std::optional<QByteArray> onlyIp, ignoreIp, onlyCcm, ignoreCcm;
    Format format = Format::Record;
    std::optional<long long> count;
    std::optional<double> seconds;
    QString output;     // empty: standard output
    bool stats = false; // the counts at the end on standard error
};

struct SendOptions {
    Target target;
    int port = uecs::kDataPort;
    std::optional<double> everySeconds;
    std::optional<long long> count;
    // Exactly one of these: the text argument, --file FILE, or "-" (stdin).
    std::optional<QString> text;
    QString file;
    bool standardInput = false;
    // An empty message is refused (an empty "$(cat missing.xml)", say)
    // unless --empty asks for an empty datagram.
    bool empty = false;
};

enum class Request { NodeScan, CcmScan, Search };

struct ScanOptions {
    Request request = Request::NodeScan;
    int page = 1;       // scan ccm; 0 sends the request without a page
    QByteArray ccmType; // search, CP932
    Target target;
    double waitSeconds = 2;
    Format format = Format::Record;
    bool all = false;   // with --to: the replies from other addresses shown too
    bool stats = false; // the counts at the end on standard error
};

enum class CheckFormat { Text, Json };

struct CheckOptions {
    Target target; // --to judges that node alone
    double durationSeconds = 30;
    CheckFormat format = CheckFormat::Text;
    QString junit;       // empty: no JUnit file
    bool strict = false; // warnings count as errors
};

// publish: listen's ports and filters, each message to an MQTT broker.
struct PublishOptions {
    ListenOptions receive;     // ports, filters, --count and --seconds
    std::string broker;        // mqtt://HOST[:PORT] or mqtts://HOST[:PORT], as given
    BrokerAddress address;     // read from it
    QByteArray topic = "uecs"; // the topics' prefix, UTF-8
    int qos = 1;
    QByteArray clientId; // empty: DefaultClientId of the host
    std::optional<std::string> username;
    QString passwordFile; // its first line is the password
    QString cafile, cert, key;
    long long queue = 100000; // messages waiting for the broker at most
};

struct Command {
    enum class Kind { Listen, Send, Scan, Check, Publish, Help, Version, Error };
    Kind kind = Kind::Error;
    ListenOptions listen;
    SendOptions send;
    ScanOptions scan;
    CheckOptions check;
    PublishOptions publish;
    std::string help;  // Help: the text to print
    std::string error; // Error: one line, without the program's name
};

// Parses argv (argv[0] the program). Text arguments are taken in the locale's
// encoding and turned into CP932 as the window reads its edits. An option
// with a value is given once at most ("--only-ccm given twice"); a flag may
// come again.
// Example: {"tolvane-cli", "listen", "--format", "json"} gives Kind::Listen
// with Format::Json; {"tolvane-cli", "listen", "--count", "0"} gives
// Kind::Error "--count needs a positive whole number".
Command ParseCommandLine(const std::vector<std::string>& args);

std::string UsageText();

} // namespace cli
