#include "uecs/decode.h"

#include "text/cp932.h"
#include "uecs/document.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QXmlStreamReader>

#include <cmath>

namespace uecs {
namespace {

bool IsXmlSpace(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// The text without the XML white space around it; other white space (an
// ideographic space, say) is the text's own.
QStringView TrimXmlSpace(QStringView s) {
    while (!s.isEmpty() && IsXmlSpace(s.front()))
        s = s.sliced(1);
    while (!s.isEmpty() && IsXmlSpace(s.back()))
        s.chop(1);
    return s;
}

// The length of the run of ASCII digits at the start of s.
qsizetype Digits(QStringView s) {
    qsizetype n = 0;
    while (n < s.size() && s[n] >= u'0' && s[n] <= u'9')
        ++n;
    return n;
}

// A plain decimal whole number ("-12", "007") as a JSON number, within the
// range a JSON reader holds exactly; any other text as it stands.
QJsonValue WholeNumber(QStringView text) {
    const QStringView digits = text.startsWith(u'-') ? text.sliced(1) : text;
    if (!digits.isEmpty() && Digits(digits) == digits.size()) {
        bool ok = false;
        const qlonglong n = text.toLongLong(&ok, 10);
        constexpr qlonglong kLimit = 1LL << 53;
        if (ok && n >= -kLimit && n <= kLimit)
            return QJsonValue(n);
    }
    return QJsonValue(text.toString());
}

// A plain decimal number ("-3", "23.0") as a JSON number; any other text
// ("1e3", "+1", ".5", "NaN") as it stands.
QJsonValue MeasuredValue(QStringView text) {
    QStringView rest = text.startsWith(u'-') ? text.sliced(1) : text;
    const qsizetype whole = Digits(rest);
    rest = rest.sliced(whole);
    if (whole > 0 && rest.startsWith(u'.')) {
        rest = rest.sliced(1);
        const qsizetype fraction = Digits(rest);
        rest = fraction > 0 ? rest.sliced(fraction) : QStringView(u".");
    }
    if (whole > 0 && rest.isEmpty()) {
        bool ok = false;
        const double d = text.toDouble(&ok);
        if (ok && std::isfinite(d))
            return QJsonValue(d);
    }
    return QJsonValue(text.toString());
}

QJsonValue Attribute(const Element& e, const char* attribute, bool number) {
    const QLatin1StringView name(attribute);
    if (!e.attributes.hasAttribute(name))
        return QJsonValue::Null;
    const QStringView value = e.attributes.value(name);
    return number ? WholeNumber(value) : QJsonValue(value.toString());
}

// An element's text without the white space around it, null when there is
// no such element.
QJsonValue TextOf(const Element* e) {
    return e ? QJsonValue(TrimXmlSpace(e->text).toString()) : QJsonValue(QJsonValue::Null);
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

QJsonObject Ccm(const Element& c) {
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
    return ccm;
}

// The CCMs of the CCMNUM at index `at` among the body's elements: those
// after it up to the next CCMNUM, and for the first CCMNUM those before it
// too, so that a body with one CCMNUM has all its CCMs whatever their order.
QJsonArray CcmsOf(const std::vector<Element>& body, std::size_t at) {
    std::size_t first = body.size();
    for (std::size_t i = 0; i < body.size() && first == body.size(); ++i) {
        if (body[i].name == u"CCMNUM")
            first = i;
    }
    QJsonArray ccms;
    std::size_t owner = first;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i].name == u"CCMNUM")
            owner = i;
        else if (body[i].name == u"CCM" && owner == at)
            ccms.append(Ccm(body[i]));
    }
    return ccms;
}

// One element of the body as its message object, or null for an element
// that is no message of its own.
QJsonValue Message(const Element& root, std::size_t at) {
    const Element& e = root.children[at];
    QJsonObject out;
    out.insert(QStringLiteral("kind"), e.name);
    out.insert(QStringLiteral("ver"), Attribute(root, "ver", false));
    if (e.name == u"DATA") {
        Address(out, e, true);
        out.insert(QStringLiteral("value"), MeasuredValue(TrimXmlSpace(e.text)));
        out.insert(QStringLiteral("raw"), e.text);
        out.insert(QStringLiteral("ip"), TextOf(root.Child(u"IP")));
    } else if (e.name == u"NODE") {
        out.insert(QStringLiteral("name"), TextOf(e.Child(u"NAME")));
        out.insert(QStringLiteral("vender"), TextOf(e.Child(u"VENDER")));
        out.insert(QStringLiteral("uecsid"), TextOf(e.Child(u"UECSID")));
        out.insert(QStringLiteral("ip"), TextOf(e.Child(u"IP")));
        out.insert(QStringLiteral("mac"), TextOf(e.Child(u"MAC")));
    } else if (e.name == u"CCMNUM") {
        out.insert(QStringLiteral("page"), Attribute(e, "page", true));
        out.insert(QStringLiteral("total"), Attribute(e, "total", true));
        out.insert(QStringLiteral("count"), WholeNumber(TrimXmlSpace(e.text)));
        out.insert(QStringLiteral("ccms"), CcmsOf(root.children, at));
    } else if (e.name == u"SERVER") {
        Address(out, e, true);
        out.insert(QStringLiteral("ip"), TextOf(&e));
    } else if (e.name == u"NODESCAN") {
    } else if (e.name == u"CCMSCAN") {
        out.insert(QStringLiteral("page"), Attribute(e, "page", true));
    } else if (e.name == u"SEARCH") {
        Address(out, e, false);
    } else {
        return QJsonValue::Null;
    }
    return out;
}

QJsonValue Interpret(const Element& root) {
    if (root.name != u"UECS")
        return QJsonValue::Null;
    QJsonArray messages;
    for (std::size_t i = 0; i < root.children.size(); ++i) {
        const QJsonValue m = Message(root, i);
        if (!m.isNull())
            messages.append(m);
    }
    if (messages.isEmpty())
        return QJsonValue::Null;
    return messages.size() == 1 ? messages.first() : QJsonValue(messages);
}

bool IsUtf8(QStringView encoding) {
    return encoding.compare(u"UTF-8", Qt::CaseInsensitive) == 0 ||
           encoding.compare(u"UTF8", Qt::CaseInsensitive) == 0;
}

// The bytes as text in the encoding they say they are in (see decode.h).
QString TextOfBytes(QByteArrayView bytes) {
    constexpr QByteArrayView kByteOrderMark("\xEF\xBB\xBF");
    if (bytes.startsWith(kByteOrderMark))
        return QString::fromUtf8(bytes.sliced(kByteOrderMark.size()));
    QString text = text::DecodeCp932(bytes);
    // The declaration is ASCII in either encoding: read from the CP932 text,
    // it names the one to read the rest in.
    if (bytes.startsWith("<?xml")) {
        QXmlStreamReader xml(text);
        if (xml.readNext() == QXmlStreamReader::StartDocument && IsUtf8(xml.documentEncoding()))
            text = QString::fromUtf8(bytes);
    }
    return text;
}

} // namespace

QJsonValue DecodeUecs(const QString& text) {
    const Document d = ReadDocument(text);
    return d.root ? Interpret(*d.root) : QJsonValue(QJsonValue::Null);
}

QJsonValue DecodeUecs(QByteArrayView bytes) {
    return DecodeUecs(TextOfBytes(bytes));
}

} // namespace uecs
