// tolvane-cli publish's plain parts: the topics a message gets (from the
// decoder's own output), a level made safe, the broker's URL.
#include "mqtturl.h"
#include "topics.h"

#include "uecs/decode.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

std::string Names(const std::vector<cli::Topic>& topics) {
    std::string out;
    for (const cli::Topic& t : topics)
        out += (out.empty() ? "" : " ") + t.name.toStdString() + (t.retain ? "(r)" : "");
    return out;
}

QString Uecs(const char* body) {
    return QStringLiteral("<?xml version=\"1.0\"?><UECS ver=\"1.00-E10\">") +
           QString::fromUtf8(body) + QStringLiteral("</UECS>");
}

TEST(Topics, EachKindOfMessageHasItsTopic) {
    const struct {
        QString text;
        std::string topics;
    } cases[] = {
        {Uecs(
             R"(<DATA type="InAirTemp" room="1" region="2" order="30000" priority="29">23.0</DATA><IP>192.0.2.2</IP>)"),
         "p/data/InAirTemp/1/2/30000(r)"},
        // A hostile type stays one level; missing attributes are levels too.
        {Uecs(R"(<DATA type="a/b+#c" room="x/y" priority="29">1</DATA>)"),
         "p/data/a_b__c/x_y/_/_(r)"},
        {Uecs(R"(<DATA type="" room="" region="1" order="1">1</DATA>)"), "p/data/_/_/1/1(r)"},
        {Uecs(R"(<DATA type="温度　内" room="1" region="1" order="1">1</DATA>)"),
         "p/data/温度　内/1/1/1(r)"},
        {Uecs("<NODE><NAME>n</NAME><VENDER>v</VENDER><UECSID>010000000001</UECSID>"
              "<IP>192.0.2.2</IP><MAC>020000000001</MAC></NODE>"),
         "p/node/192.0.2.2"},
        {Uecs(
             R"(<CCMNUM page="1" total="1">1</CCMNUM><CCM No="1" room="1" region="1" order="1" priority="1" cast="1" unit="" SR="S" LV="A-1S-0">T</CCM>)"),
         "p/ccm/192.0.2.2"},
        {Uecs(R"(<SERVER type="T" room="1" region="1" order="1" priority="1">192.0.2.9</SERVER>)"),
         "p/server/192.0.2.2"},
        {Uecs("<NODESCAN/>"), "p/request/192.0.2.2"},
        {Uecs(R"(<CCMSCAN page="1"/>)"), "p/request/192.0.2.2"},
        {Uecs(R"(<SEARCH type="T" room="1" region="1" order="1"/>)"), "p/request/192.0.2.2"},
        {Uecs("<WHATEVER/>"), "p/text/192.0.2.2"},
        {QStringLiteral("hello"), "p/text/192.0.2.2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Names(cli::TopicsOf("p", "192.0.2.2", uecs::DecodeUecs(c.text))), c.topics)
            << c.text.toStdString();
}

TEST(Topics, AMessageOfSeveralElementsHasOneTopicForEachDistinctOne) {
    const auto array = [](const char* json) { return QJsonDocument::fromJson(json).array(); };
    EXPECT_EQ(
        Names(cli::TopicsOf("uecs", "192.0.2.2",
                            array(R"([{"kind":"DATA","type":"A","room":1,"region":1,"order":1},
                                            {"kind":"DATA","type":"B","room":1,"region":1,"order":2},
                                            {"kind":"DATA","type":"A","room":1,"region":1,"order":1}])"))),
        "uecs/data/A/1/1/1(r) uecs/data/B/1/1/2(r)");
    EXPECT_EQ(Names(cli::TopicsOf("uecs", "192.0.2.2", array("[]"))), "uecs/text/192.0.2.2");
}

TEST(Topics, ALevelHoldsNoSeparatorWildcardOrControlCharacter) {
    const struct {
        QString text;
        QByteArray level;
    } cases[] = {
        {QStringLiteral("InAirTemp"), "InAirTemp"},
        {QString(), "_"},
        {QStringLiteral("a/b+#c"), "a_b__c"},
        {QString::fromUtf16(u"a\0b\x1f\x7f\x85"
                            "c",
                            7),
         "a_b___c"},
        {QStringLiteral("日本"), "日本"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cli::TopicLevel(c.text), c.level) << c.text.toStdString();
    EXPECT_EQ(cli::StatusTopic("uecs", "a/b"), "uecs/status/a_b");
    EXPECT_EQ(cli::DefaultClientId("gh1.example"), "tolvane-cli-gh1_example");
}

TEST(BrokerUrl, TakesMqttAndMqttsWithAHostAndAPort) {
    const struct {
        const char* url;
        std::optional<cli::BrokerAddress> address;
    } cases[] = {
        {"mqtt://localhost", cli::BrokerAddress{false, "localhost", 1883}},
        {"mqtts://broker.example:9000/", cli::BrokerAddress{true, "broker.example", 9000}},
        {"mqtts://10.0.0.1", cli::BrokerAddress{true, "10.0.0.1", 8883}},
        {"mqtt://[::1]:1884", cli::BrokerAddress{false, "::1", 1884}},
        {"mqtt://[::1]", cli::BrokerAddress{false, "::1", 1883}},
        {"http://localhost", std::nullopt},
        {"mqtt://", std::nullopt},
        {"mqtt://host:", std::nullopt},
        {"mqtt://host:0", std::nullopt},
        {"mqtt://host:65536", std::nullopt},
        {"mqtt://host:1x", std::nullopt},
        {"mqtt://user@host", std::nullopt},
        {"mqtt://host/path", std::nullopt},
        {"mqtt://[::1", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = cli::ParseBrokerUrl(c.url);
        ASSERT_EQ(got.has_value(), c.address.has_value()) << c.url;
        if (got)
            EXPECT_TRUE(got->tls == c.address->tls && got->host == c.address->host &&
                        got->port == c.address->port)
                << c.url;
    }
}

} // namespace
