#include "topics.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <algorithm>

namespace cli {
namespace {

bool Unsafe(char16_t c) {
    return c == u'/' || c == u'+' || c == u'#' || c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// A member as one level: a number in decimal, text made safe, anything else
// (missing, null) as an empty level.
QByteArray LevelOf(const QJsonValue& v) {
    if (v.isDouble())
        return QByteArray::number(v.toInteger());
    return TopicLevel(v.isString() ? v.toString() : QString());
}

Topic TopicOf(QByteArrayView prefix, QByteArrayView sender, const QJsonValue& message) {
    const QJsonObject o = message.toObject();
    const QString kind = o.value(QLatin1StringView("kind")).toString();
    QByteArray name = prefix.toByteArray();
    if (kind == u"DATA") {
        name += "/data";
        for (const char* member : {"type", "room", "region", "order"})
            name += '/' + LevelOf(o.value(QLatin1StringView(member)));
        return {name, true};
    }
    const char* level = "text";
    if (kind == u"NODE")
        level = "node";
    else if (kind == u"CCMNUM")
        level = "ccm";
    else if (kind == u"SERVER")
        level = "server";
    else if (kind == u"NODESCAN" || kind == u"CCMSCAN" || kind == u"SEARCH")
        level = "request";
    name += '/';
    name += level;
    name += '/';
    name += TopicLevel(QString::fromLatin1(sender));
    return {name, false};
}

} // namespace

QByteArray TopicLevel(QStringView text) {
    if (text.isEmpty())
        return QByteArrayLiteral("_");
    QString safe = text.toString();
    for (QChar& c : safe)
        if (Unsafe(c.unicode()))
            c = u'_';
    return safe.toUtf8();
}

std::vector<Topic> TopicsOf(QByteArrayView prefix, QByteArrayView sender, const QJsonValue& uecs) {
    std::vector<Topic> topics;
    const auto add = [&](const QJsonValue& message) {
        Topic t = TopicOf(prefix, sender, message);
        if (std::ranges::none_of(topics, [&](const Topic& seen) { return seen.name == t.name; }))
            topics.push_back(std::move(t));
    };
    if (uecs.isArray()) {
        for (const QJsonValue& message : uecs.toArray())
            add(message);
        if (topics.empty()) // an empty array: no message to name
            add(QJsonValue());
    } else {
        add(uecs);
    }
    return topics;
}

QByteArray StatusTopic(QByteArrayView prefix, QByteArrayView clientId) {
    return prefix.toByteArray() + "/status/" + TopicLevel(QString::fromUtf8(clientId));
}

QByteArray DefaultClientId(QByteArrayView hostName) {
    QByteArray id = "tolvane-cli-" + hostName.toByteArray();
    for (qsizetype i = 12; i < id.size(); ++i) {
        const char c = id[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_'))
            id[i] = '_';
    }
    return id;
}

} // namespace cli
