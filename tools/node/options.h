#pragma once

#include "uecs/ports.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace node {

inline constexpr int kMaxNodes = 1000;

// Where replies to scans and searches go.
enum class ReplyTo {
    Port,   // the requester's address, on the UECS port the request came in on
    Source, // the requester's address and source port
};

// One CCM of this node: one it sends (DATA every interval of its level) or one it
// receives (takes in from the DATA messages of others).
struct Ccm {
    std::string type;
    int room = 1;
    int region = 1;
    int order = 1;
    int priority = 29;
    std::string level = "A_1S_0"; // as shown in CCMSCAN replies
    int intervalMs = 1000;
    std::string value = "23.0"; // sending CCMs only
    std::string unit;
    int cast = 1;
    bool receives = false; // SR="R" in CCMSCAN replies, else SR="S"
};

struct Config {
    std::vector<Ccm> ccms; // sending and receiving, in command-line order (CCMSCAN pages)
    std::string name = "tolvane-node";
    std::string vendor = "Tolvane";
    std::string uecsid = "000000000001";
    std::string mac = "020000000001";
    std::string ip; // empty: the first address of an up, non-loopback interface
    int nodes = 1;  // nodes at ip, ip + 1, ...
    std::string dataTo = "255.255.255.255";
    bool sendData = true;
    bool requestSocket = true; // false: no socket on the request port, SEARCH goes unheard
    ReplyTo replyTo = ReplyTo::Port;
    std::optional<double> durationSeconds;
    std::optional<long long> count;
    std::uint16_t dataPort = uecs::kDataPort;
    std::uint16_t requestPort = uecs::kRequestPort;
    std::uint16_t scanPort = uecs::kScanPort;
};

struct ParsedOptions {
    enum class Kind { Run, Help, Error };
    Kind kind = Kind::Run;
    Config config;
    std::string error;
};

ParsedOptions ParseOptions(const std::vector<std::string_view>& args);

// Parses TYPE:ROOM:REGION:ORDER:PRIORITY:LEVEL:VALUE[:UNIT[:CAST]] (a sending CCM) or,
// with receives, TYPE:ROOM:REGION:ORDER:PRIORITY:LEVEL[:UNIT[:CAST]]. LEVEL is written
// A-1S, A_1S, A-10S-1, A_10S_1, ...; the Ccm holds it as CCMSCAN replies write it:
// "InAirTemp:1:1:1:29:A-1S:23.0:C" gives level "A_1S_0", cast 1, unit "C".
std::optional<Ccm> ParseCcm(std::string_view text, bool receives, std::string& error);

// The help, its default ports from uecs/ports.h.
const std::string& HelpText();

// Dotted-decimal IPv4 text such as "192.0.2.7".
bool IsIpv4(std::string_view text);

// A decimal number: an optional minus, digits, an optional fraction ("-4", "23.05").
// Gives the number of decimals (0, 2), nothing for anything else ("1.", ".5", "1e3").
std::optional<int> DecimalsOf(std::string_view text);

} // namespace node
