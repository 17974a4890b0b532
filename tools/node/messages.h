#pragma once

#include "options.h"

#include <string>
#include <string_view>

namespace node {

// Every message is one XML document in one datagram.
inline constexpr std::string_view kMessageHead = R"(<?xml version="1.0"?><UECS ver="1.00-E10">)";
inline constexpr std::string_view kMessageTail = "</UECS>";
inline constexpr std::string_view kVersion = "1.00-E10";

std::string DataMessage(const Ccm& ccm, std::string_view ip);
std::string NodeMessage(const Config& config, std::string_view ip, std::string_view mac);
// CCMSCAN reply: one CCM per page, pages counted from 1; SR="R" for a receiving CCM.
std::string CcmMessage(const Ccm& ccm, int page, int total);
std::string ServerMessage(const Ccm& ccm, std::string_view ip);

// Escapes & < > " ' for element text and attribute values.
std::string EscapeXml(std::string_view text);

} // namespace node
