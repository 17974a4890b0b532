#include "uecs/decode.h"

#include "uecs/document.h"

#include <QJsonArray>
#include <QJsonObject>

namespace uecs {
namespace {

// A whole number as a JSON number, other text as it stands.
QJsonValue Number(QStringView text) {
    bool ok = false;
    const qlonglong n = text.trimmed().toLongLong(&ok);
    // JSON numbers are doubles: whole numbers beyond 2^53 stay text.
    if (ok && n > -(1LL << 53) && n < (1LL << 53))
        return QJsonValue(n);
    return QJsonValue(text.toString());
}

QJsonValue Attribute(const Element& e, const char* attribute, bool number) {
    const QLatin1StringView name(attribute);
    if (!e.attributes.hasAttribute(name))
        return QJsonValue::Null;
    const QStringView value = e.attributes.value(name);
    return number ? Number(value) : QJsonValue(value.toString());
}

// An element's text without the white space around it (a message written on
// several lines), null when there is no such element.
QJsonValue TextOf(const Element* e) {
    return e ? QJsonValue(e->text.trimmed()) : QJsonValue(QJsonValue::Null);
}

// type, room, region and order (and priority where the message has one).
void Address(QJsonObject& out, const Element& e, bool priority) {
    out.insert(QStringLiteral("type"), Attribute(e, "type", false));
    out.insert(QStringLiteral("room"), Attribute(e, "room", true));
    out.insert(QStringLiteral("region"), Attribute(e, "region", true));
    out.insert(QStringLiteral("order"), Attribute(e, "order", true));
    if (priority)
        out.insert(QStringLiteral("priority"), Attribute(e, "priority", true));
}

QJsonValue Interpret(const Element& root) {
    if (root.name != u"UECS" || root.children.empty())
        return QJsonValue::Null;
    const Element& body = root.children.front();
    QJsonObject out;
    out.insert(QStringLiteral("kind"), body.name);
    out.insert(QStringLiteral("ver"), Attribute(root, "ver", false));
    if (body.name == u"DATA") {
        Address(out, body, true);
        out.insert(QStringLiteral("value"), TextOf(&body));
        out.insert(QStringLiteral("ip"), TextOf(root.Child(u"IP")));
    } else if (body.name == u"NODE") {
        out.insert(QStringLiteral("name"), TextOf(body.Child(u"NAME")));
        out.insert(QStringLiteral("vender"), TextOf(body.Child(u"VENDER")));
        out.insert(QStringLiteral("uecsid"), TextOf(body.Child(u"UECSID")));
        out.insert(QStringLiteral("ip"), TextOf(body.Child(u"IP")));
        out.insert(QStringLiteral("mac"), TextOf(body.Child(u"MAC")));
    } else if (body.name == u"CCMNUM") {
        out.insert(QStringLiteral("page"), Attribute(body, "page", true));
        out.insert(QStringLiteral("total"), Attribute(body, "total", true));
        out.insert(QStringLiteral("count"), Number(body.text));
        QJsonArray ccms;
        for (const Element& c : root.children) {
            if (c.name != u"CCM")
                continue;
            QJsonObject ccm;
            ccm.insert(QStringLiteral("no"), Attribute(c, "No", true));
            ccm.insert(QStringLiteral("type"), TextOf(&c));
            ccm.insert(QStringLiteral("room"), Attribute(c, "room", true));
            ccm.insert(QStringLiteral("region"), Attribute(c, "region", true));
            ccm.insert(QStringLiteral("order"), Attribute(c, "order", true));
            ccm.insert(QStringLiteral("priority"), Attribute(c, "priority", true));
            ccm.insert(QStringLiteral("cast"), Attribute(c, "cast", true));
            ccm.insert(QStringLiteral("unit"), Attribute(c, "unit", false));
            ccm.insert(QStringLiteral("sr"), Attribute(c, "SR", false));
            ccm.insert(QStringLiteral("lv"), Attribute(c, "LV", false));
            ccms.append(ccm);
        }
        out.insert(QStringLiteral("ccms"), ccms);
    } else if (body.name == u"SERVER") {
        Address(out, body, true);
        out.insert(QStringLiteral("ip"), TextOf(&body));
    } else if (body.name == u"NODESCAN") {
    } else if (body.name == u"CCMSCAN") {
        out.insert(QStringLiteral("page"), Attribute(body, "page", true));
    } else if (body.name == u"SEARCH") {
        Address(out, body, false);
    } else {
        return QJsonValue::Null;
    }
    return out;
}

} // namespace

QJsonValue DecodeUecs(const QString& text) {
    const Document d = ReadDocument(text);
    return d.root ? Interpret(*d.root) : QJsonValue(QJsonValue::Null);
}

} // namespace uecs
