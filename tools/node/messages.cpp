#include "messages.h"

namespace node {

namespace {

// type="T" room="r" region="g" order="o" priority="p", shared by DATA and SERVER.
std::string Address(const Ccm& ccm, bool withPriority = true) {
    std::string out = "type=\"" + EscapeXml(ccm.type) + "\" room=\"" + std::to_string(ccm.room) +
                      "\" region=\"" + std::to_string(ccm.region) + "\" order=\"" +
                      std::to_string(ccm.order) + "\"";
    if (withPriority)
        out += " priority=\"" + std::to_string(ccm.priority) + "\"";
    return out;
}

std::string Wrap(const std::string& body) {
    std::string out(kMessageHead);
    out += body;
    out += kMessageTail;
    return out;
}

} // namespace

std::string EscapeXml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Each input character is looked at once and the output is not scanned again, so the ampersand
    // that starts an inserted entity is not itself escaped.
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string WithVersion(std::string_view message, std::string_view version) {
    static constexpr std::string_view kVer = "ver=\"";
    if (!message.starts_with(kMessageHead))
        return std::string(message);
    const std::size_t at = kMessageHead.find(kVer) + kVer.size();
    std::string out(message);
    out.replace(at, kVersion.size(), version);
    return out;
}

std::string DataMessage(const Ccm& ccm, std::string_view ip, bool withPriority) {
    return Wrap("<DATA " + Address(ccm, withPriority) + ">" + EscapeXml(ccm.value) + "</DATA><IP>" +
                std::string(ip) + "</IP>");
}

std::string NodeMessage(const Config& config, std::string_view ip, std::string_view mac) {
    return Wrap("<NODE><NAME>" + EscapeXml(config.name) + "</NAME><VENDER>" +
                EscapeXml(config.vendor) + "</VENDER><UECSID>" + config.uecsid + "</UECSID><IP>" +
                std::string(ip) + "</IP>" +
                (mac.empty() ? std::string() : "<MAC>" + std::string(mac) + "</MAC>") + "</NODE>");
}

std::string CcmMessage(const Ccm& ccm, int page, int total) {
    // The page number appears twice, as the page and as the No of the CCM. The content of CCMNUM
    // is a constant 1, as one page carries one CCM.
    const std::string p = std::to_string(page);
    return Wrap("<CCMNUM page=\"" + p + "\" total=\"" + std::to_string(total) +
                "\">1</CCMNUM><CCM No=\"" + p + "\" room=\"" + std::to_string(ccm.room) +
                "\" region=\"" + std::to_string(ccm.region) + "\" order=\"" +
                std::to_string(ccm.order) + "\" priority=\"" + std::to_string(ccm.priority) +
                "\" cast=\"" + std::to_string(ccm.cast) + "\" unit=\"" + EscapeXml(ccm.unit) +
                "\" SR=\"" + (ccm.receives ? "R" : "S") + "\" LV=\"" + ccm.level + "\">" +
                EscapeXml(ccm.type) + "</CCM>");
}

std::string ServerMessage(const Ccm& ccm, std::string_view ip) {
    return Wrap("<SERVER " + Address(ccm) + ">" + std::string(ip) + "</SERVER>");
}

} // namespace node
