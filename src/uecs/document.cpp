#include "uecs/document.h"

#include <QXmlStreamReader>

namespace uecs {
namespace {

// UECS bodies are two levels deep; anything much deeper is not a UECS message.
constexpr int kMaxDepth = 8;

// Reads the element whose start the reader is on, up to its end; on a fault
// error says what it was.
std::optional<Element> ReadElement(QXmlStreamReader& xml, int depth, QString& error) {
    if (depth > kMaxDepth) {
        error = QStringLiteral("elements nested deeper than %1").arg(kMaxDepth);
        return std::nullopt;
    }
    Element e;
    e.name = xml.name().toString();
    e.attributes = xml.attributes();
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: {
            auto child = ReadElement(xml, depth + 1, error);
            if (!child)
                return std::nullopt;
            e.children.push_back(std::move(*child));
            break;
        }
        case QXmlStreamReader::EndElement: return e;
        case QXmlStreamReader::Characters: e.text += xml.text(); break;
        case QXmlStreamReader::EntityReference:
            error = QStringLiteral("an entity reference");
            return std::nullopt;
        case QXmlStreamReader::Invalid: error = xml.errorString(); return std::nullopt;
        default: break;
        }
    }
    error = xml.errorString();
    return std::nullopt;
}

} // namespace

const Element* Element::Child(QStringView childName) const {
    for (const Element& c : children) {
        if (c.name == childName)
            return &c;
    }
    return nullptr;
}

Document ReadDocument(const QString& text) {
    QXmlStreamReader xml(text);
    Document d;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            d.root = ReadElement(xml, 0, d.error);
            if (!d.root)
                return d;
        } else if (token == QXmlStreamReader::DTD) {
            d.error = QStringLiteral("a document type declaration");
            d.root.reset();
            return d;
        } else if (token == QXmlStreamReader::EntityReference) {
            d.error = QStringLiteral("an entity reference");
            d.root.reset();
            return d;
        }
    }
    // Reading on to the end finds what follows the root (a second root, a
    // broken tail): an error anywhere gives no root.
    if (xml.hasError()) {
        d.error = xml.errorString();
        d.root.reset();
    } else if (!d.root) {
        d.error = QStringLiteral("no element");
    }
    return d;
}

} // namespace uecs
