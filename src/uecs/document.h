#pragma once

#include <QString>
#include <QStringView>
#include <QXmlStreamAttributes>

#include <optional>
#include <vector>

// A received UECS message read as an XML tree, for the decoder and the
// checker alike.
namespace uecs {

// One element: its attributes, its own text and the elements inside it.
struct Element {
    QString name;
    QXmlStreamAttributes attributes;
    QString text;
    std::vector<Element> children;

    // The first child of that name, or nullptr.
    const Element* Child(QStringView childName) const;
    bool Has(QStringView attribute) const { return attributes.hasAttribute(attribute.toString()); }
    QString Value(QStringView attribute) const {
        return attributes.value(attribute.toString()).toString();
    }
};

struct Document {
    std::optional<Element> root; // set when the text is well-formed
    QString error;               // otherwise why not, as the reader says it
};

// Reads the whole text with QXmlStreamReader. A document type declaration, an
// entity reference, elements nested deeper than a UECS message could be, a
// second root or anything broken after the root give no root.
// Example: "<UECS ver=\"1.00-E10\"><NODESCAN/></UECS>" gives a root UECS with one
// child; "<UECS>" gives the error "Premature end of document.".
Document ReadDocument(const QString& text);

} // namespace uecs
