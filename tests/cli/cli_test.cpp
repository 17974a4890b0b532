// tolvane-cli's plain parts: its command line, its JSON lines and the forms
// of check's report (the decoder's and the checker's own tests are in
// tests/uecs).
#include "checkreport.h"
#include "lines.h"
#include "options.h"

#include "text/cp932.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <QXmlStreamReader>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

// Puts the program name in front, as argv has it, so the tables below list just what a user types
// after it. The vector is taken by value, so the insert leaves a table's row as it was and the
// trace messages print the row without the name.
cli::Command Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "tolvane-cli");
    return cli::ParseCommandLine(args);
}

TEST(CliOptions, RefusesBadCommandLinesWithOneLine) {
    // The first row is empty and so tests the program name alone. Other rows mix legal pieces that
    // clash: --file with a TEXT gives two sources for one message, and --to with --broadcast gives
    // two targets. "--broadcast=1" and "--strict=yes" give a value to a flag that takes none.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"watch"},
        {"listen", "--count", "0"},
        {"listen", "--count"},
        {"listen", "--seconds", "-1"},
        {"listen", "--format", "xml"},
        {"listen", "--ports", "16520,16520"},
        {"listen", "--ports", "16522"},
        {"listen", "--ports", ""},
        {"listen", "--bogus"},
        {"listen", "extra"},
        {"send"},
        {"send", "a", "b"},
        {"send", "--file", "f", "a"},
        {"send", "--port", "80", "a"},
        {"send", "--to", "1.2.3.4", "--broadcast", "a"},
        {"send", "--broadcast=1", "a"},
        {"send", "--every", "0", "a"},
        {"scan"},
        {"scan", "ccm", "--page", "100"},
        {"scan", "nodes", "--page", "1"}, // only the CCM scan has pages
        {"scan", "nodes", "--wait", "x"},
        {"search"},
        {"search", "A", "B"},
        {"check", "--format", "record"},
        {"check", "--duration", "0"},
        {"check", "--to", "10.0.0.5", "--broadcast"},
        {"check", "--junit", ""},
        {"check", "--strict=yes"},
        {"check", "nodes"},
    };
    for (const auto& args : cases) {
        // The checks in this loop are EXPECTs, so a wrongly accepted row doesn't hide the rows
        // after it; the trace tells which row failed.
        SCOPED_TRACE(testing::PrintToString(args));
        const cli::Command c = Parse(args);
        EXPECT_EQ(c.kind, cli::Command::Kind::Error);
        EXPECT_FALSE(c.error.empty());
        // npos means that no line break was found anywhere in the text, the end included, so the
        // caller has to add its own.
        EXPECT_EQ(c.error.find('\n'), std::string::npos);
    }
}

// A value given twice would lose the first without a word; a send every
// few microseconds would flood the network.
TEST(CliOptions, RefusesARepeatedValueAndATooShortInterval) {
    // The error is compared word for word, so a change of wording in the parser must be made here
    // too. Rows with "--name=value" next to "--name value" show that both spellings count as the
    // same option, and the --only-ip row that even an equal value is refused the second time.
    // 0.00999 lies just under the floor of 0.01.
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"listen", "--only-ccm", "a", "--only-ccm", "b"}, "--only-ccm given twice"},
        {{"listen", "--only-ip=1.2.3.4", "--only-ip", "1.2.3.4"}, "--only-ip given twice"},
        {{"listen", "--ignore-ccm", "a", "--ignore-ccm=a"}, "--ignore-ccm given twice"},
        {{"listen", "--ignore-ip", "a", "--ignore-ip", "b"}, "--ignore-ip given twice"},
        {{"listen", "--format", "json", "--format", "record"}, "--format given twice"},
        {{"listen", "--output", "a", "--output", "b"}, "--output given twice"},
        {{"listen", "--ports", "16520", "--ports", "16521"}, "--ports given twice"},
        {{"listen", "--count", "1", "--count", "2"}, "--count given twice"},
        {{"send", "--to", "a", "--to", "b", "x"}, "--to given twice"},
        {{"send", "--port", "16520", "--port", "16521", "x"}, "--port given twice"},
        {{"send", "--every", "1", "--every", "2", "x"}, "--every given twice"},
        {{"scan", "nodes", "--wait", "1", "--wait", "2"}, "--wait given twice"},
        {{"scan", "ccm", "--page", "1", "--page", "2"}, "--page given twice"},
        {{"check", "--junit", "a", "--junit", "b"}, "--junit given twice"},
        {{"check", "--duration", "1", "--duration", "2"}, "--duration given twice"},
        {{"send", "--every", "0.0001", "x"}, "--every must be at least 0.01 seconds"},
        {{"send", "--every", "0.00999", "x"}, "--every must be at least 0.01 seconds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const cli::Command command = Parse(c.args);
        EXPECT_EQ(command.kind, cli::Command::Kind::Error);
        EXPECT_EQ(command.error, c.error);
    }
    // The floor itself, a flag given again, and the new flags are taken.
    cli::Command c = Parse({"send", "--every", "0.01", "x"});
    ASSERT_EQ(c.kind, cli::Command::Kind::Send) << c.error;
    // An exact comparison of doubles: the parser must turn the text 0.01 into the same double as
    // the compiler does, without arithmetic that shifts the last bit.
    EXPECT_EQ(c.send.everySeconds, 0.01);
    // A flag carries no value, so giving it again loses nothing and is no error, unlike the
    // options in the table above.
    c = Parse({"check", "--strict", "--strict"});
    EXPECT_EQ(c.kind, cli::Command::Kind::Check) << c.error;
    c = Parse({"send", "--broadcast", "--broadcast", "x"});
    EXPECT_EQ(c.kind, cli::Command::Kind::Send) << c.error;
    c = Parse({"scan", "nodes", "--to", "10.0.0.5", "--all", "--stats"});
    ASSERT_EQ(c.kind, cli::Command::Kind::Scan) << c.error;
    EXPECT_TRUE(c.scan.all);
    EXPECT_TRUE(c.scan.stats);
    c = Parse({"listen", "--stats"});
    ASSERT_EQ(c.kind, cli::Command::Kind::Listen) << c.error;
    EXPECT_TRUE(c.listen.stats);
    // Without the flag the field must be false; otherwise the check of --all above would pass for
    // a parser that never looks at it.
    EXPECT_FALSE(Parse({"scan", "nodes"}).scan.all);
}

// An empty TEXT is most often a mistake ("$(cat missing.xml)"): refused
// unless --empty asks for the empty datagram. A file's or standard input's
// emptiness shows only when send reads it (cli.manners).
TEST(CliOptions, RefusesAnEmptyTextUnlessEmptyIsGiven) {
    // The rows with --empty before and after the TEXT show that the parser can't judge an empty
    // TEXT when it meets it, but only once all arguments are read. --empty next to a TEXT that
    // isn't empty is accepted as well.
    const struct {
        std::vector<std::string> args;
        bool taken;
    } cases[] = {
        {{"send", ""}, false},
        {{"send", "--to", "10.0.0.5", "--port", "16521", ""}, false},
        {{"send", "--every", "1", "--count", "2", ""}, false},
        {{"send", "--empty", ""}, true},
        {{"send", "", "--empty"}, true},
        {{"send", "--empty", "x"}, true},
        {{"send", "--file", "message.xml"}, true},
        {{"send", "-"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const cli::Command command = Parse(c.args);
        if (!c.taken) {
            EXPECT_EQ(command.kind, cli::Command::Kind::Error);
            EXPECT_EQ(command.error, cli::kEmptyMessage);
            // A refused command has no send options worth comparing, so the row ends here.
            continue;
        }
        ASSERT_EQ(command.kind, cli::Command::Kind::Send) << command.error;
        // The field records that --empty was given, not that the text is empty: {"send",
        // "--empty", "x"} expects true, {"send", "-"} expects false.
        EXPECT_EQ(command.send.empty,
                  std::ranges::find(c.args, std::string("--empty")) != c.args.end());
    }
}

TEST(CliOptions, TakesWhatTheManualSays) {
    cli::Command c =
        Parse({"listen", "--ports=16529,16520", "--only-ip", "10.0.0.5", "--ignore-ccm", "温度",
               "--format", "json", "--count", "3", "--seconds", "1.5", "--output", "log.jsonl"});
    ASSERT_EQ(c.kind, cli::Command::Kind::Listen) << c.error;
    // The ports stay in the order typed, 16529 before 16520; the parser must not sort them.
    EXPECT_EQ(c.listen.ports, (std::vector<int>{16529, 16520}));
    EXPECT_EQ(c.listen.onlyIp, QByteArray("10.0.0.5"));
    // The filter is held as encoded bytes, not as characters: 温 becomes 89 B7 and 度 becomes 93 78,
    // so two characters give four bytes.
    EXPECT_EQ(c.listen.ignoreCcm, QByteArray("\x89\xb7\x93\x78")); // CP932
    EXPECT_FALSE(c.listen.onlyCcm.has_value());
    EXPECT_EQ(c.listen.format, cli::Format::Json);
    EXPECT_EQ(c.listen.count, 3);
    EXPECT_EQ(c.listen.seconds, 1.5);
    EXPECT_EQ(c.listen.output, QStringLiteral("log.jsonl"));

    // An empty filter text is a filter all the same, as an empty edit is.
    c = Parse({"listen", "--only-ccm", ""});
    ASSERT_EQ(c.kind, cli::Command::Kind::Listen);
    // An optional without a value is unequal to any QByteArray, so this passes only if the filter
    // is set. Whether the array inside is null or merely empty makes no difference to the
    // comparison.
    EXPECT_EQ(c.listen.onlyCcm, QByteArray());

    c = Parse({"send", "--to", "node.local", "--port", "16529", "--every", "2", "x"});
    ASSERT_EQ(c.kind, cli::Command::Kind::Send) << c.error;
    // --to alone switches broadcast off; the "send -" case below, with no --to, keeps it on.
    EXPECT_FALSE(c.send.target.broadcast);
    EXPECT_EQ(c.send.target.host, QByteArray("node.local"));
    EXPECT_EQ(c.send.port, 16529);
    EXPECT_EQ(c.send.everySeconds, 2.0);
    EXPECT_EQ(c.send.text, QStringLiteral("x"));
    c = Parse({"send", "-"});
    ASSERT_EQ(c.kind, cli::Command::Kind::Send);
    EXPECT_TRUE(c.send.standardInput);
    EXPECT_TRUE(c.send.target.broadcast); // the window's start
    EXPECT_EQ(c.send.port, 16520);

    c = Parse({"scan", "ccm", "--page", "0", "--to", "10.0.0.5"});
    ASSERT_EQ(c.kind, cli::Command::Kind::Scan) << c.error;
    EXPECT_EQ(c.scan.request, cli::Request::CcmScan);
    // Page 0 is a real page and must stay distinct from no page given, so code that reads the page
    // can't use zero as its "not set".
    EXPECT_EQ(c.scan.page, 0);
    c = Parse({"search", "Time", "--wait", "0.5", "--format", "json"});
    ASSERT_EQ(c.kind, cli::Command::Kind::Scan) << c.error;
    // search is a command of its own on the command line but comes back as Kind::Scan; the request
    // field is what tells it from the two scans.
    EXPECT_EQ(c.scan.request, cli::Request::Search);
    EXPECT_EQ(c.scan.ccmType, QByteArray("Time"));
    EXPECT_EQ(c.scan.waitSeconds, 0.5);

    c = Parse({"check", "--to", "10.0.0.5", "--duration", "5", "--format", "json", "--junit",
               "report.xml", "--strict"});
    ASSERT_EQ(c.kind, cli::Command::Kind::Check) << c.error;
    EXPECT_EQ(c.check.target.host, QByteArray("10.0.0.5"));
    EXPECT_FALSE(c.check.target.broadcast);
    EXPECT_EQ(c.check.durationSeconds, 5.0);
    EXPECT_EQ(c.check.format, cli::CheckFormat::Json);
    EXPECT_EQ(c.check.junit, QStringLiteral("report.xml"));
    EXPECT_TRUE(c.check.strict);
    c = Parse({"check"});
    ASSERT_EQ(c.kind, cli::Command::Kind::Check);
    // From here on, the values of a bare "check": broadcast, 30 seconds, text form and not strict.
    EXPECT_TRUE(c.check.target.broadcast);
    EXPECT_EQ(c.check.durationSeconds, 30.0);
    EXPECT_EQ(c.check.format, cli::CheckFormat::Text);
    EXPECT_FALSE(c.check.strict);

    // Help wins over what would otherwise be an error: "send --help" has no TEXT and "scan ccm -h"
    // follows an operand, yet both ask for help.
    for (const auto& help : std::vector<std::vector<std::string>>{
             {"--help"}, {"listen", "--help"}, {"scan", "ccm", "-h"}, {"send", "--help"}})
        EXPECT_EQ(Parse(help).kind, cli::Command::Kind::Help) << help.back();
    EXPECT_EQ(Parse({"--version"}).kind, cli::Command::Kind::Version);
}

TEST(CliLines, JsonLineHoldsTheShownTextAndTheDecodedMessage) {
    // A fixed offset of 9 * 3600 = 32400 seconds keeps the expected text independent of the time
    // zone of the machine. The 7 ms must come out padded, as .007.
    const QDateTime at(QDate(2026, 12, 21), QTime(8, 5, 9, 7), QTimeZone(9 * 3600));
    EXPECT_EQ(cli::IsoTime(at), QStringLiteral("2026-12-21T08:05:09.007+09:00"));
    // The offset is -(10800 + 1800) = -12600 seconds. Hours and minutes have to be split from the
    // absolute value, with the sign written once: 12600 / 3600 = 3, and the remaining 1800 seconds
    // are 30 minutes.
    EXPECT_EQ(
        cli::IsoTime(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), QTimeZone(-(3 * 3600 + 1800)))),
        QStringLiteral("2026-01-02T03:04:05.000-03:30"));
    // UTC is written as +00:00 and not as Z, so the time has the same length in every case here.
    EXPECT_EQ(cli::IsoTime(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), QTimeZone::utc())),
              QStringLiteral("2026-01-02T03:04:05.000+00:00"));

    // CP932 text with a lead byte that has no second byte; the shown text has its
    // line breaks removed, the decoder reads the text as received.
    const QByteArray text = "<UECS ver=\"1.00-E10\"><DATA type=\"\x89\xb7\">\n\x82</DATA></UECS>";
    // The byte after the lone lead byte 82 is '<' (3C), which can't be the second byte of a CP932
    // pair. It must therefore survive as the start of </DATA>; a decoder that swallowed it would
    // break the tag.
    const QByteArray shown = "<UECS ver=\"1.00-E10\"><DATA type=\"\x89\xb7\">\x82</DATA></UECS>";
    const QByteArray line = cli::JsonLine(at, "10.0.0.5", 16529, text, shown);
    ASSERT_TRUE(line.endsWith('\n'));
    // The single line break is the one at the end, so a reader can split the output at line breaks
    // although the received text contains one itself.
    ASSERT_EQ(line.count('\n'), 1);
    QJsonParseError error{};
    const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
    // On a parse error the document is null and its object empty, so the lookups below would fail
    // with misleading messages; the test stops here instead.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
    EXPECT_EQ(o.value(QStringLiteral("time")).toString(), cli::IsoTime(at));
    EXPECT_EQ(o.value(QStringLiteral("sender")).toString(), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(o.value(QStringLiteral("port")).toInt(), 16529);
    EXPECT_EQ(o.value(QStringLiteral("text")).toString(), text::DecodeCp932(shown));
    EXPECT_TRUE(o.value(QStringLiteral("text")).toString().contains(QChar(0xFFFD)));
    const QJsonObject uecs = o.value(QStringLiteral("uecs")).toObject();
    EXPECT_EQ(uecs.value(QStringLiteral("type")).toString(), QStringLiteral("温"));
    // The received value is a line break and the lone lead byte; only the replacement character is
    // left of it in the decoded value.
    EXPECT_EQ(uecs.value(QStringLiteral("value")).toString(), QString(QChar(0xFFFD)));
}

// Two nodes, one with an error and a warning that contain what JSON and XML
// must escape, one clean: each form says so, and parses.
TEST(CliCheckReport, EachFormSaysWhichNodeFailedAndParses) {
    uecs::NodeReport bad;
    bad.address = "192.0.2.2";
    bad.name = QStringLiteral("温室 <1>");
    bad.uecsid = QStringLiteral("010000000001");
    bad.findings = {{QStringLiteral("ip"), uecs::Severity::Error, QStringLiteral("T:1:1:1:29"),
                     QStringLiteral("the <IP> of DATA names \"192.0.2.9\"")},
                    {QStringLiteral("search"),
                     uecs::Severity::Warning,
                     {},
                     QStringLiteral("no SERVER reply & more")}};
    uecs::NodeReport good;
    // This node has no name, no UECSID and no findings, so its heading in the text form is the
    // address alone, followed by "passed".
    good.address = "192.0.2.10";
    const std::vector<uecs::NodeReport> reports{bad, good};

    const QString text = QString::fromLocal8Bit(cli::TextReport(reports, false));
    EXPECT_TRUE(text.startsWith(QStringLiteral("node 192.0.2.2 温室 <1> UECSID 010000000001\n")))
        << text.toStdString();
    // The spaces are part of the check: "error" is padded to the width of "warning" plus a gap of
    // two, which keeps the columns aligned. Angle brackets stay as they are in this form.
    EXPECT_TRUE(text.contains(QStringLiteral("  error    ip         T:1:1:1:29  the <IP>")));
    EXPECT_TRUE(text.endsWith(
        QStringLiteral("node 192.0.2.10\n  passed\nchecked 2 nodes: 1 passed, 1 failed (1 error, 1 "
                       "warning)\n")))
        << text.toStdString();

    for (const bool strict : {false, true}) {
        const QList<QByteArray> lines = cli::JsonReport(reports, strict).split('\n');
        // Splitting three lines that each end in a line break gives four pieces, so the loop below
        // stops before the last, empty one, which wouldn't parse as JSON.
        ASSERT_EQ(lines.size(), 4); // two findings, the summary, the empty tail
        for (int i = 0; i < 3; ++i) {
            QJsonParseError error{};
            QJsonDocument::fromJson(lines[i], &error);
            EXPECT_EQ(error.error, QJsonParseError::NoError) << lines[i].toStdString();
        }
        const QJsonObject first = QJsonDocument::fromJson(lines[0]).object();
        EXPECT_EQ(first.value(QStringLiteral("node")).toString(), QStringLiteral("192.0.2.2"));
        EXPECT_EQ(first.value(QStringLiteral("rule")).toString(), QStringLiteral("ip"));
        EXPECT_EQ(first.value(QStringLiteral("ccm")).toString(), QStringLiteral("T:1:1:1:29"));
        // A finding without a CCM leaves the key out altogether instead of writing an empty
        // string.
        EXPECT_FALSE(QJsonDocument::fromJson(lines[1]).object().contains(QStringLiteral("ccm")));
        const QJsonObject summary =
            QJsonDocument::fromJson(lines[2]).object().value(QStringLiteral("summary")).toObject();
        // nodes and failed count nodes, errors and warnings count findings. The numbers are the
        // same for both values of strict, since the bad node already fails by its error.
        EXPECT_EQ(summary.value(QStringLiteral("nodes")).toInt(), 2);
        EXPECT_EQ(summary.value(QStringLiteral("failed")).toInt(), 1);
        EXPECT_EQ(summary.value(QStringLiteral("errors")).toInt(), 1);
        EXPECT_EQ(summary.value(QStringLiteral("warnings")).toInt(), 1);

        // JUnit: the failures under their rule's testcase, the warning one
        // only when strict.
        QXmlStreamReader xml(cli::JunitReport(reports, strict));
        QStringList suites, failed;
        QString testcase;
        int testcases = 0;
        // atEnd() is also true after a parse error, so malformed XML ends the loop too; hasError()
        // below tells the two endings apart.
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == u"testsuite")
                suites << xml.attributes().value(QLatin1StringView("name")).toString();
            else if (xml.name() == u"testcase") {
                // A failure element lies inside its testcase, so the name seen last is the one it
                // belongs to; the same holds for the last entry of suites.
                testcase = xml.attributes().value(QLatin1StringView("name")).toString();
                ++testcases;
            } else if (xml.name() == u"failure")
                failed << suites.back() + u'/' + testcase;
        }
        ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
        EXPECT_EQ(suites, (QStringList{QStringLiteral("192.0.2.2 温室 <1>"),
                                       QStringLiteral("192.0.2.10")}));
        // Every node gets a testcase for every rule, whether or not it has a finding, so the two
        // nodes give twice the number of rules.
        EXPECT_EQ(testcases, 2 * static_cast<int>(uecs::Rules().size()));
        QStringList want{QStringLiteral("192.0.2.2 温室 <1>/ip")};
        if (strict)
            want << QStringLiteral("192.0.2.2 温室 <1>/search");
        // The order counts as well: the failure of ip must come before that of search.
        EXPECT_EQ(failed, want) << strict;
    }
}

} // namespace
