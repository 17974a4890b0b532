// The UECS decoder against the messages the simulated node and the window
// really send, against bodies of several elements, texts that only look like
// numbers, the encodings a declaration names, and what is no UECS message.
#include "uecs/decode.h"

#include "node/messages.h"
#include "text/cp932.h"
#include "uecs/messages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

std::string Json(const QJsonValue& v) {
    if (v.isNull())
        return "null";
    if (v.isArray())
        return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact).toStdString();
    return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact).toStdString();
}

// One member of a decoded object as JSON ("1", "\" 01\"", "null").
std::string Member(const QJsonValue& v, const char* key) {
    const QByteArray a = QJsonDocument(QJsonArray{v.toObject().value(QLatin1StringView(key))})
                             .toJson(QJsonDocument::Compact);
    return a.mid(1, a.size() - 2).toStdString();
}

QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

// The text in UTF-16 (little-endian), without a byte order mark.
std::string Utf16(const std::string& s) {
    const QString text = Text(s);
    return std::string(reinterpret_cast<const char*>(text.utf16()),
                       static_cast<std::size_t>(text.size()) * 2);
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
         R"({"ip":"192.0.2.2","kind":"DATA","order":1,"priority":29,"raw":"23.0","region":1,)"
         R"("room":1,"type":"InAirTemp","value":23,"ver":"1.00-E10"})"},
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
         R"({"ip":"192.168.1.1","kind":"DATA","order":0,"priority":30,"raw":"20.0","region":0,)"
         R"("room":0,"type":"InAirTemp","value":20,"ver":"1.00-E10"})"},
        // Written on several lines, with escapes, without the declaration
        // and without <IP>.
        {"<UECS ver=\"1.00-E10\">\r\n <DATA type=\"a&amp;b\" room=\"x\">\n 7 \n</DATA>\r\n</UECS>",
         R"({"ip":null,"kind":"DATA","order":null,"priority":null,"raw":"\n 7 \n","region":null,)"
         R"("room":"x","type":"a&b","value":7,"ver":"1.00-E10"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(Json(uecs::DecodeUecs(Text(c.message))), c.json);
    }
}

TEST(UecsDecoder, GivesNullForWhatIsNoUecsMessage) {
    const std::string head = R"(<?xml version="1.0"?><UECS ver="1.00-E10">)";
    const std::string utf8 = R"(<?xml version="1.0" encoding="UTF-8"?>)";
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
        // Parts of messages, but no message.
        head + "<IP>192.0.2.2</IP><CCM No=\"1\">T</CCM></UECS>",
        // What is read after the declaration has named an encoding.
        utf8 + "<!DOCTYPE UECS [<!ENTITY a \"1\">]>" + head.substr(21) + data + "</UECS>",
        utf8 + head.substr(21) + "<DATA type=\"T\">1\0</DATA></UECS>"s, // a NUL
        R"(<?xml version="1.0" encoding="UTF-8")",                      // cut short
        "\xEF\xBB\xBF",                                                 // a byte order mark alone
        // The declaration and the message in UTF-16: no byte order mark, so
        // read as CP932, with NULs.
        Utf16(utf8 + head.substr(21) + data + "</UECS>"),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c);
        EXPECT_EQ(Json(uecs::DecodeUecs(Text(c))), "null");
        EXPECT_EQ(Json(uecs::DecodeUecs(QByteArrayView(c))), "null");
    }
}

// Whole-number attributes are numbers only as plain decimals within the
// range a JSON reader holds exactly; a DATA's value is a number as a plain
// decimal number, its text as sent always beside it.
TEST(UecsDecoder, TypesFollowTheRuleNotTheLook) {
    const struct {
        const char* text;
        const char* number; // the text as room, priority and page
        const char* value;  // the text as a DATA's value
    } cases[] = {
        {"1", "1", "1"},
        {"-5", "-5", "-5"},
        {"01", "1", "1"},
        {"0", "0", "0"},
        {" 01", R"(" 01")", "1"}, // a value's text loses the white space around it
        {"1 ", R"("1 ")", "1"},
        {"2 3", R"("2 3")", R"("2 3")"},
        {"　7", R"("　7")", R"("　7")"}, // an ideographic space
        {"+1", R"("+1")", R"("+1")"},
        {"0x10", R"("0x10")", R"("0x10")"},
        {"-", R"("-")", R"("-")"},
        {"--1", R"("--1")", R"("--1")"},
        {"", R"("")", R"("")"},
        {"23.0", R"("23.0")", "23"},
        {"-0.25", R"("-0.25")", "-0.25"},
        {"5.", R"("5.")", R"("5.")"},
        {".5", R"(".5")", R"(".5")"},
        {"1.2.3", R"("1.2.3")", R"("1.2.3")"},
        {"1e3", R"("1e3")", R"("1e3")"},
        {"1,5", R"("1,5")", R"("1,5")"},
        {"NaN", R"("NaN")", R"("NaN")"},
        {"inf", R"("inf")", R"("inf")"},
        {"\xef\xbc\x91", R"("１")", R"("１")"}, // a full-width digit
        {"\xd9\xa3", R"("٣")", R"("٣")"},       // an Arabic-Indic digit
        {"9007199254740992", "9007199254740992", "9007199254740992"},
        {"-9007199254740992", "-9007199254740992", "-9007199254740992"},
        {"9007199254740993", R"("9007199254740993")", "9007199254740992"},
        {"99999999999999999999", R"("99999999999999999999")", "1e+20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text).toHtmlEscaped();
        const QJsonValue data =
            uecs::DecodeUecs(QStringLiteral("<UECS ver=\"1.00-E10\"><DATA type=\"T\" room=\"%1\" "
                                            "priority=\"%1\">%1</DATA></UECS>")
                                 .arg(text));
        EXPECT_EQ(Member(data, "room"), c.number);
        EXPECT_EQ(Member(data, "priority"), c.number);
        EXPECT_EQ(Member(data, "value"), c.value);
        EXPECT_EQ(data.toObject().value(QStringLiteral("raw")).toString(),
                  QString::fromUtf8(c.text));
        const QJsonValue scan = uecs::DecodeUecs(
            QStringLiteral("<UECS ver=\"1.00-E10\"><CCMSCAN page=\"%1\"/></UECS>").arg(text));
        EXPECT_EQ(Member(scan, "page"), c.number);
    }
    // Digits past what any double holds are no finite number.
    const QString huge(400, u'9');
    const QJsonValue data =
        uecs::DecodeUecs(QStringLiteral("<UECS ver=\"1.00-E10\"><DATA>%1</DATA></UECS>").arg(huge));
    EXPECT_EQ(data.toObject().value(QStringLiteral("value")), QJsonValue(huge));
}

// Every element of the body is decoded, in order; one message is an object,
// several an array; the body's IP counts wherever it stands, and each CCM
// goes with its CCMNUM.
TEST(UecsDecoder, DecodesEveryElementOfTheBody) {
    const std::string data1 =
        R"(<DATA type="A" room="1" region="1" order="1" priority="1">1</DATA>)";
    const std::string data2 =
        R"(<DATA type="B" room="2" region="1" order="1" priority="1">x</DATA>)";
    const std::string a =
        R"({"ip":"192.0.2.2","kind":"DATA","order":1,"priority":1,"raw":"1","region":1,"room":1,)"
        R"("type":"A","value":1,"ver":"1.00-E10"})";
    const std::string b =
        R"({"ip":"192.0.2.2","kind":"DATA","order":1,"priority":1,"raw":"x","region":1,"room":2,)"
        R"("type":"B","value":"x","ver":"1.00-E10"})";
    const std::string ip = "<IP>192.0.2.2</IP>";
    const auto ccm = [](const char* no, const char* type) {
        return std::string("<CCM No=\"") + no + "\" room=\"1\" region=\"1\" order=\"1\" " +
               "priority=\"1\" cast=\"1\" unit=\"\" SR=\"S\" LV=\"A_1S_0\">" + type + "</CCM>";
    };
    const auto ccmJson = [](const char* no, const char* type) {
        return std::string(R"({"cast":1,"lv":"A_1S_0","no":)") + no +
               R"(,"order":1,"priority":1,"region":1,"room":1,"sr":"S","type":")" + type +
               R"(","unit":""})";
    };
    const auto ccmnum = [](const char* page) {
        return std::string(R"(<CCMNUM page=")") + page + R"(" total="2">1</CCMNUM>)";
    };
    const auto ccmnumJson = [](const char* page, const std::string& ccms) {
        return std::string(R"({"ccms":[)") + ccms + R"(],"count":1,"kind":"CCMNUM","page":)" +
               page + R"(,"total":2,"ver":"1.00-E10"})";
    };
    const struct {
        std::string body;
        std::string json;
    } cases[] = {
        {data1 + ip, a},
        {ip + data1, a},
        {data1 + "<RELAY/>" + ip, a}, // an element of no known kind passed over
        {data1 + data2 + ip, "[" + a + "," + b + "]"},
        {data1 + ip + data2, "[" + a + "," + b + "]"},
        {ip + data2 + data1, "[" + b + "," + a + "]"},
        {data1 + data2 + data1 + ip, "[" + a + "," + b + "," + a + "]"},
        {"<NODESCAN/>" + data1 + ip, R"([{"kind":"NODESCAN","ver":"1.00-E10"},)" + a + "]"},
        {ccm("1", "T") + ccmnum("1"), ccmnumJson("1", ccmJson("1", "T"))},
        {ccm("1", "T") + ccmnum("1") + ccm("2", "U") + ccmnum("2") + ccm("3", "V"),
         "[" + ccmnumJson("1", ccmJson("1", "T") + "," + ccmJson("2", "U")) + "," +
             ccmnumJson("2", ccmJson("3", "V")) + "]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(Json(uecs::DecodeUecs(Text(R"(<UECS ver="1.00-E10">)" + c.body + "</UECS>"))),
                  c.json);
    }
}

// From bytes: the encoding the declaration names (or a byte order mark), and
// CP932 otherwise, as the devices write.
TEST(UecsDecoder, ReadsBytesInTheEncodingTheyDeclare) {
    const std::string utf8Type = "\xe6\xb8\xa9\xe5\xba\xa6"; // 温度 in UTF-8
    const std::string cp932Type = "\x89\xb7\x93\x78";        // 温度 in CP932
    const auto message = [](const std::string& declaration, const std::string& type) {
        return declaration + R"(<UECS ver="1.00-E10"><DATA type=")" + type + R"(">1</DATA></UECS>)";
    };
    const auto declaring = [](const char* encoding) {
        return std::string(R"(<?xml version="1.0" encoding=")") + encoding + R"("?>)";
    };
    const QString temperature = QStringLiteral("温度");
    const struct {
        std::string bytes;
        QString type;
    } cases[] = {
        {message(declaring("UTF-8"), utf8Type), temperature},
        {message(declaring("utf-8"), utf8Type), temperature},
        {message(declaring("UTF8"), utf8Type), temperature},
        {message(R"(<?xml version='1.0' encoding='UTF-8' standalone='yes'?>)", utf8Type),
         temperature},
        {message("\xEF\xBB\xBF", utf8Type), temperature},
        {message("\xEF\xBB\xBF" + declaring("UTF-8"), utf8Type), temperature},
        {message(declaring("Shift_JIS"), cp932Type), temperature},
        {message(declaring("CP932"), cp932Type), temperature},
        {message(declaring("Windows-31J"), cp932Type), temperature},
        {message(declaring("MS932"), cp932Type), temperature},
        {message(R"(<?xml version="1.0"?>)", cp932Type), temperature},
        {message("", cp932Type), temperature},
        {message(declaring("EUC-JP"), cp932Type), temperature}, // any other name: CP932
        // UTF-8 bytes that do not say so are read as CP932, as the screen
        // shows them.
        {message(R"(<?xml version="1.0"?>)", utf8Type), text::DecodeCp932(utf8Type)},
        // The encoding named only further on is no declaration.
        {message(R"(<!-- encoding="UTF-8" -->)", cp932Type), temperature},
        // A byte that is no UTF-8 shows as U+FFFD.
        {message(declaring("UTF-8"), "\xe6\xb8\xa9\xff"), QStringLiteral("温\uFFFD")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const QJsonValue v = uecs::DecodeUecs(QByteArrayView(c.bytes));
        EXPECT_EQ(v.toObject().value(QStringLiteral("type")).toString(), c.type);
    }
}

} // namespace
