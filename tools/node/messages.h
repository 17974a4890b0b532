#pragma once

#include "options.h"

#include <string>
#include <string_view>

namespace node {

// Every message is one XML document in one datagram.
inline constexpr std::string_view kMessageHead = R"(<?xml version="1.0"?><UECS ver="1.00-E10">)";
inline constexpr std::string_view kMessageTail = "</UECS>";
inline constexpr std::string_view kVersion = "1.00-E10";

// withPriority false leaves out the priority attribute (a broken DATA).
std::string DataMessage(const Ccm& ccm, std::string_view ip, bool withPriority = true);
// An empty mac leaves out the MAC element (a broken reply).
std::string NodeMessage(const Config& config, std::string_view ip, std::string_view mac);
// CCMSCAN reply: one CCM per page, pages counted from 1; SR="R" for a receiving CCM.
std::string CcmMessage(const Ccm& ccm, int page, int total);
std::string ServerMessage(const Ccm& ccm, std::string_view ip);

// The message with another version in its <UECS ver="..."> head; anything that does
// not begin with kMessageHead is given back as it is.
std::string WithVersion(std::string_view message, std::string_view version);

// Escapes & < > " ' for element text and attribute values.
std::string EscapeXml(std::string_view text);

} // namespace node
