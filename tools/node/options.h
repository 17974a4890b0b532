#pragma once

#include "uecs/ports.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace node {

inline constexpr int kMaxNodes = 1000;
inline constexpr int kMaxOrder = 30000;

// Rules of the protocol a node can break on purpose, one each, so that a checker can
// be tried against a node that fails exactly that rule and passes every other.
enum class Fault : unsigned {
    Xml,
    Version,
    Data,
    Type,
    Ip,
    Interval,
    Undeclared,
    Silent,
    CcmScan,
    Node,
    Conflict,
    Search,
};

struct FaultInfo {
    Fault fault;
    std::string_view name; // as --fault takes it and the START line names it
    std::string_view help; // one line of the help
};

inline constexpr FaultInfo kFaults[] = {
    {Fault::Xml, "xml", "each DATA also goes out cut short before </UECS>"},
    {Fault::Version, "version", "every message sent says ver=\"1.00-E9\""},
    {Fault::Data, "data", "each DATA also goes out without its priority"},
    {Fault::Type, "type", "CCM types padded with X to 20 characters"},
    {Fault::Ip, "ip", "DATA, NODE and SERVER name the node's address + 1"},
    {Fault::Interval, "interval", "DATA every 3 times its level's interval"},
    {Fault::Undeclared, "undeclared", "each DATA also goes out with an order no scan lists"},
    {Fault::Silent, "silent", "the CCM scan ends with SilentCcm, never sent"},
    {Fault::CcmScan, "ccmscan", "the CCM scan's total is one more than it lists"},
    {Fault::Node, "node", "NODESCAN replies lack the MAC element"},
    {Fault::Conflict, "conflict", "with --nodes, every node sends the same CCMs"},
    {Fault::Search, "search", "SERVER replies name a room one higher"},
};

// What a node sends in place of "1.00-E10" with Fault::Version.
inline constexpr std::string_view kFaultVersion = "1.00-E9";
// The length CCM types are padded to with Fault::Type: one more than a type may have.
inline constexpr std::size_t kFaultTypeLength = 20;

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
    std::string uecsid = "010000000001"; // its first two digits: the version, 01 for 1.00-E10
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
    unsigned faults = 0; // one bit per Fault

    bool Has(Fault fault) const { return (faults >> static_cast<unsigned>(fault)) & 1U; }
    // How many orders each sending CCM takes over the run: node k adds k to its
    // sending CCMs' orders, so that no two nodes send the same CCM (none with
    // Fault::Conflict).
    int OrderSteps() const { return Has(Fault::Conflict) ? 1 : nodes; }
};

// The faults' names joined by commas in the order of kFaults, "none" for none:
// "xml,ip".
std::string FaultList(unsigned faults);

struct ParsedOptions {
    enum class Kind { Run, Help, Version, Error };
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
