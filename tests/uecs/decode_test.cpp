// The UECS decoder against the messages the simulated node and the window
// really send, and against what is no UECS message.
#include "uecs/decode.h"

#include "node/messages.h"
#include "uecs/messages.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

std::string Json(const QJsonValue& v) {
    if (v.isNull())
        return "null";
    return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact).toStdString();
}

QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

TEST(UecsDecoder, DecodesWhatNodesAndTheWindowSend) {
    node::Ccm ccm;
    ccm.type = "InAirTemp";
    ccm.unit = "C";
    node::Config config;
    config.uecsid = "000000000001";
    const struct {
        std::string message;
        std::string json;
    } cases[] = {
        {node::DataMessage(ccm, "192.0.2.2"),
         R"({"ip":"192.0.2.2","kind":"DATA","order":1,"priority":29,"region":1,"room":1,)"
         R"("type":"InAirTemp","value":"23.0","ver":"1.00-E10"})"},
        {node::NodeMessage(config, "192.0.2.2", "020000000001"),
         R"({"ip":"192.0.2.2","kind":"NODE","mac":"020000000001","name":"tolvane-node",)"
         R"("uecsid":"000000000001","vender":"Tolvane","ver":"1.00-E10"})"},
        {node::CcmMessage(ccm, 2, 3),
         R"({"ccms":[{"cast":1,"lv":"A_1S_0","no":2,"order":1,"priority":29,"region":1,)"
         R"("room":1,"sr":"S","type":"InAirTemp","unit":"C"}],"count":1,"kind":"CCMNUM",)"
         R"("page":2,"total":3,"ver":"1.00-E10"})"},
        {node::ServerMessage(ccm, "192.0.2.2"),
         R"({"ip":"192.0.2.2","kind":"SERVER","order":1,"priority":29,"region":1,"room":1,)"
         R"("type":"InAirTemp","ver":"1.00-E10"})"},
        {uecs::BuildNodeScanMessage().toStdString(), R"({"kind":"NODESCAN","ver":"1.00-E10"})"},
        {uecs::BuildCCMScanMessage(0).toStdString(),
         R"({"kind":"CCMSCAN","page":null,"ver":"1.00-E10"})"},
        {uecs::BuildCCMScanMessage(12).toStdString(),
         R"({"kind":"CCMSCAN","page":12,"ver":"1.00-E10"})"},
        {uecs::BuildSearchMessage("Time").toStdString(),
         R"({"kind":"SEARCH","order":0,"region":0,"room":0,"type":"Time","ver":"1.00-E10"})"},
        {uecs::BuildDataMessage("192.168.1.1").toStdString(),
         R"({"ip":"192.168.1.1","kind":"DATA","order":0,"priority":30,"region":0,"room":0,)"
         R"("type":"InAirTemp","value":"20.0","ver":"1.00-E10"})"},
        // Written on several lines, with escapes, without the declaration
        // and without <IP>.
        {"<UECS ver=\"1.00-E10\">\r\n <DATA type=\"a&amp;b\" room=\"x\">\n 7 \n</DATA>\r\n</UECS>",
         R"({"ip":null,"kind":"DATA","order":null,"priority":null,"region":null,"room":"x",)"
         R"("type":"a&b","value":"7","ver":"1.00-E10"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(Json(uecs::DecodeUecs(Text(c.message))), c.json);
    }
}

TEST(UecsDecoder, GivesNullForWhatIsNoUecsMessage) {
    const std::string head = R"(<?xml version="1.0"?><UECS ver="1.00-E10">)";
    const std::string data =
        R"(<DATA type="T" room="1" region="1" order="1" priority="1">1</DATA>)";
    const std::string cases[] = {
        "",
        "hello",
        head,                                            // cut short
        head + data,                                     // no end tag
        head + data + "</UECS><UECS/>",                  // two roots
        head + data + "</UECS>trailing",                 // text after the root
        head + "<DATA type=\"T>1</DATA></UECS>",         // broken attribute
        head + "<DATA>&unknown;</DATA></UECS>",          // undeclared entity
        head + "<RELAY/></UECS>",                        // no kind we know
        head + "</UECS>",                                // no body
        "<?xml version=\"1.0\"?><OTHER><DATA/></OTHER>", // another root
        "<?xml version=\"1.0\"?><!DOCTYPE UECS [<!ENTITY a \"1\">]>" + head.substr(21) + data +
            "</UECS>",
        head + std::string(200, '<'),
        // Nested far deeper than any UECS message.
        head + "<DATA type=\"T\">" + "<A><A><A><A><A><A><A><A><A><A>" +
            "</A></A></A></A></A></A></A></A></A></A></DATA></UECS>",
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c);
        EXPECT_EQ(Json(uecs::DecodeUecs(Text(c))), "null");
    }
}

} // namespace
