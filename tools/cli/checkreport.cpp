/*
 * Turns the node reports of a check into text, JSON lines or JUnit XML. The three builders share
 * no state and can be called in any order; what keeps them in agreement is that they take their
 * totals from TotalsOf and are given the same reports and strict flag. Node verdicts come from
 * NodeReport::Passed, while the XML judges single findings through Fails. Text comes back in the
 * locale's encoding, JSON and XML in UTF-8.
 */
#include "checkreport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QXmlStreamWriter>

namespace cli {
namespace {

// Judges one finding, where NodeReport::Passed judges the node: a change to the rule here has to
// be matched there, or the XML's failures and the other reports' verdicts part ways.
bool Fails(const uecs::Finding& f, bool strict) {
    return f.severity == uecs::Severity::Error || (strict && f.severity == uecs::Severity::Warning);
}

// Only 1 takes the singular, so a count of zero reads "0 errors".
QString Plural(int n, const char* one, const char* many) {
    return QString::number(n) + u' ' + QString::fromLatin1(n == 1 ? one : many);
}

QString NodeTitle(const uecs::NodeReport& r) {
    QString title = QString::fromLatin1(r.address);
    if (!r.name.isEmpty())
        title += u' ' + r.name;
    return title;
}

} // namespace

CheckTotals TotalsOf(const std::vector<uecs::NodeReport>& reports, bool strict) {
    CheckTotals t;
    for (const uecs::NodeReport& r : reports) {
        ++t.nodes;
        // Both branches are int members, so the conditional is an lvalue and ++ raises the chosen
        // one; passed + failed therefore equals nodes.
        ++(r.Passed(strict) ? t.passed : t.failed);
        for (const uecs::Finding& f : r.findings) {
            // Each comparison adds 0 or 1. strict plays no part here: a warning that fails its
            // node is still counted as a warning, and other severities are in neither count.
            t.errors += f.severity == uecs::Severity::Error;
            t.warnings += f.severity == uecs::Severity::Warning;
        }
    }
    return t;
}

QByteArray TextReport(const std::vector<uecs::NodeReport>& reports, bool strict) {
    QString out;
    for (const uecs::NodeReport& r : reports) {
        out += QStringLiteral("node ") + NodeTitle(r);
        if (!r.uecsid.isEmpty())
            out += QStringLiteral(" UECSID ") + r.uecsid;
        out += u'\n';
        for (const uecs::Finding& f : r.findings) {
            // Negative widths pad on the right: "error" gets three spaces and "interval" two. A
            // longer value is not cut but pushes the rest of its line along.
            out += QStringLiteral("  %1 %2 ")
                       .arg(QString::fromLatin1(uecs::SeverityName(f.severity)), -8)
                       .arg(f.rule, -10);
            if (!f.ccm.isEmpty())
                out += f.ccm + QStringLiteral("  ");
            out += f.detail + u'\n';
        }
        out += r.Passed(strict) ? QStringLiteral("  passed\n") : QStringLiteral("  failed\n");
    }
    const CheckTotals t = TotalsOf(reports, strict);
    out += QStringLiteral("checked %1: %2 passed, %3 failed (%4, %5)\n")
               .arg(Plural(t.nodes, "node", "nodes"))
               .arg(t.passed)
               .arg(t.failed)
               .arg(Plural(t.errors, "error", "errors"), Plural(t.warnings, "warning", "warnings"));
    return out.toLocal8Bit();
}

QByteArray JsonReport(const std::vector<uecs::NodeReport>& reports, bool strict) {
    QByteArray out;
    for (const uecs::NodeReport& r : reports) {
        // A node without findings gets no line of its own and shows only in the summary's counts.
        for (const uecs::Finding& f : r.findings) {
            QJsonObject line{
                {QStringLiteral("node"), QString::fromLatin1(r.address)},
                {QStringLiteral("rule"), f.rule},
                {QStringLiteral("severity"), QString::fromLatin1(uecs::SeverityName(f.severity))},
                {QStringLiteral("detail"), f.detail}};
            if (!r.name.isEmpty())
                line.insert(QStringLiteral("name"), r.name);
            if (!f.ccm.isEmpty())
                line.insert(QStringLiteral("ccm"), f.ccm);
            // Compact output has no line breaks, and one inside a detail is escaped, so each LF
            // ends exactly one object.
            out += QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
        }
    }
    const CheckTotals t = TotalsOf(reports, strict);
    const QJsonObject summary{
        {QStringLiteral("nodes"), t.nodes},       {QStringLiteral("passed"), t.passed},
        {QStringLiteral("failed"), t.failed},     {QStringLiteral("errors"), t.errors},
        {QStringLiteral("warnings"), t.warnings}, {QStringLiteral("strict"), strict}};
    out += QJsonDocument(QJsonObject{{QStringLiteral("summary"), summary}})
               .toJson(QJsonDocument::Compact) +
           '\n';
    return out;
}

QByteArray JunitReport(const std::vector<uecs::NodeReport>& reports, bool strict) {
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("tolvane-cli check"));
    const CheckTotals totals = TotalsOf(reports, strict);
    const auto& rules = uecs::Rules();
    // Attributes can be written only straight after their start element, before any child, so the
    // failures are counted in a pass of their own ahead of the suites.
    int failures = 0;
    for (const uecs::NodeReport& r : reports) {
        for (const uecs::Finding& f : r.findings)
            failures += Fails(f, strict);
    }
    // Every node gets a testcase for every rule, with findings or without: 2 nodes under 10 rules
    // give 20.
    xml.writeAttribute(QStringLiteral("tests"),
                       QString::number(totals.nodes * static_cast<int>(rules.size())));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    for (const uecs::NodeReport& r : reports) {
        int nodeFailures = 0;
        for (const uecs::Finding& f : r.findings)
            nodeFailures += Fails(f, strict);
        xml.writeStartElement(QStringLiteral("testsuite"));
        xml.writeAttribute(QStringLiteral("name"), NodeTitle(r));
        xml.writeAttribute(QStringLiteral("tests"), QString::number(rules.size()));
        xml.writeAttribute(QStringLiteral("failures"), QString::number(nodeFailures));
        for (const uecs::Rule& rule : rules) {
            const QString id = QString::fromLatin1(rule.id);
            xml.writeStartElement(QStringLiteral("testcase"));
            xml.writeAttribute(QStringLiteral("classname"), QString::fromLatin1(r.address));
            xml.writeAttribute(QStringLiteral("name"), id);
            // Collects the findings that do not fail until the loop ends, so that they make one
            // system-out element after the failure elements.
            QString notes;
            for (const uecs::Finding& f : r.findings) {
                // A finding's rule has to be one of the ids in uecs::Rules(): the counts above
                // take in every failing finding, but an element is written only where an id
                // matches.
                if (f.rule != id)
                    continue;
                const QString line =
                    (f.ccm.isEmpty() ? QString() : f.ccm + QStringLiteral(": ")) + f.detail;
                if (Fails(f, strict)) {
                    xml.writeStartElement(QStringLiteral("failure"));
                    xml.writeAttribute(QStringLiteral("type"),
                                       QString::fromLatin1(uecs::SeverityName(f.severity)));
                    xml.writeAttribute(QStringLiteral("message"), line);
                    xml.writeEndElement();
                } else {
                    notes +=
                        QString::fromLatin1(uecs::SeverityName(f.severity)) + u' ' + line + u'\n';
                }
            }
            // With neither failures nor notes the testcase stays empty, which JUnit readers take
            // as passed.
            if (!notes.isEmpty())
                xml.writeTextElement(QStringLiteral("system-out"), notes);
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}

} // namespace cli
