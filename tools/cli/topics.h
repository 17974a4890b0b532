#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>
#include <QStringView>

#include <vector>

// The MQTT topics tolvane-cli publish gives a received message. Every level
// that comes from the network is made safe first: it can never add a level,
// name a wildcard or hold a character a broker refuses.
namespace cli {

// One topic level, in UTF-8: '/', '+', '#', NUL and the control characters
// (U+0001-U+001F, U+007F-U+009F) become '_', an empty level is "_".
// Example: u"a/b+#c" gives "a_b__c"; u"" gives "_".
QByteArray TopicLevel(QStringView text);

struct Topic {
    QByteArray name;
    bool retain = false; // DATA: a new subscriber has every CCM's last value at once
};

// The topics of one message, distinct and in order, from the "uecs" member of
// its JSON line: one object, an array of them (a message of several
// elements), or null (no UECS message). PREFIX is used as it stands.
//   DATA                     PREFIX/data/TYPE/ROOM/REGION/ORDER (retained)
//   NODE                     PREFIX/node/SENDER
//   CCMNUM                   PREFIX/ccm/SENDER
//   SERVER                   PREFIX/server/SENDER
//   NODESCAN CCMSCAN SEARCH  PREFIX/request/SENDER
//   anything else            PREFIX/text/SENDER
// Example: ("uecs", "192.0.2.2", {"kind":"DATA","type":"InAirTemp","room":1,
// "region":1,"order":1,...}) gives "uecs/data/InAirTemp/1/1/1", retained.
std::vector<Topic> TopicsOf(QByteArrayView prefix, QByteArrayView sender, const QJsonValue& uecs);

// PREFIX/status/CLIENTID: "online" while publish runs, "offline" after.
QByteArray StatusTopic(QByteArrayView prefix, QByteArrayView clientId);

// The client id a host keeps from run to run, so that the broker knows it
// again after a reconnect: "tolvane-cli-" and the host name, with every
// character but letters, digits, '-' and '_' as '_'.
// Example: "gh1.example" gives "tolvane-cli-gh1_example".
QByteArray DefaultClientId(QByteArrayView hostName);

} // namespace cli
