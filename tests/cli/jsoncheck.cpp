// Reads JSON lines on standard input and prints, for each, the members named
// on the command line (dotted paths, "uecs.type"), tab-separated: strings as
// they are, numbers in decimal, null as "null", objects and arrays as
// compact JSON. Exit 1, with the line, when a line is not a JSON object.
//   jsoncheck sender port uecs.kind < lines
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

QByteArray Show(const QJsonValue& v) {
    if (v.isString())
        return v.toString().toUtf8();
    if (v.isDouble()) {
        // Whole numbers in decimal, others with the digits JSON gave them.
        const double d = v.toDouble();
        return d == static_cast<double>(v.toInteger())
                   ? QByteArray::number(v.toInteger())
                   : QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
    }
    if (v.isBool())
        return v.toBool() ? "true" : "false";
    if (v.isObject())
        return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
    if (v.isArray())
        return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
    return v.isUndefined() ? "undefined" : "null";
}

} // namespace

int main(int argc, char** argv) {
    std::string line;
    while (std::getline(std::cin, line)) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            std::fprintf(stderr, "jsoncheck: not a JSON object: %s\n", line.c_str());
            return 1;
        }
        QByteArray out;
        for (int i = 1; i < argc; ++i) {
            QJsonValue v = doc.object();
            for (const QByteArray& key : QByteArray(argv[i]).split('.'))
                v = v.toObject().value(QString::fromUtf8(key));
            if (i > 1)
                out += '\t';
            out += Show(v);
        }
        std::printf("%s\n", out.constData());
    }
    return 0;
}
