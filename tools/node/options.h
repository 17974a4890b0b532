#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace node {

// Where replies to scans and searches go.
enum class ReplyTo {
    Port,   // the requester's address, on the UECS port the request came in on
    Source, // the requester's address and source port
};

// One CCM this node sends.
struct Ccm {
    std::string type;
    int room = 1;
    int region = 1;
    int order = 1;
    int priority = 29;
    std::string level = "A-1S-0"; // as shown in CCMSCAN replies
    int intervalMs = 1000;
    std::string value = "23.0";
    std::string unit;
    int cast = 1;
};

struct Config {
    std::vector<Ccm> ccms;
    std::string name = "tolvane-node";
    std::string vendor = "Tolvane";
    std::string uecsid = "000000000001";
    std::string mac = "020000000001";
    std::string ip; // empty: the first address of an up, non-loopback interface
    std::string dataTo = "255.255.255.255";
    bool sendData = true;
    ReplyTo replyTo = ReplyTo::Port;
    std::optional<double> durationSeconds;
    std::optional<long long> count;
    std::uint16_t dataPort = 16520;
    std::uint16_t requestPort = 16521;
    std::uint16_t scanPort = 16529;
};

struct ParsedOptions {
    enum class Kind { Run, Help, Error };
    Kind kind = Kind::Run;
    Config config;
    std::string error;
};

ParsedOptions ParseOptions(const std::vector<std::string_view>& args);

// Parses TYPE:room:region:order:priority:level:value[:unit[:cast]].
std::optional<Ccm> ParseCcm(std::string_view text, std::string& error);

std::string_view HelpText();

} // namespace node
