// Reads a JUnit XML report (a <testsuites> of <testsuite>s of <testcase>s)
// and prints one line per testsuite: its name, the testcases it holds, the
// <failure>s in them, and the names of the testcases that hold one, in order,
// comma-separated:
//   NAME<TAB>TESTS<TAB>FAILURES<TAB>RULE,RULE
// The counts are the elements counted; where a testsuite also gives tests= or
// failures=, they must agree with them. Exit 1, with the reason on standard
// error, when the file cannot be read, is not well-formed, or disagrees.
//   junitcheck report.xml
#include <QFile>
#include <QStringList>
#include <QXmlStreamReader>

#include <cstdio>

namespace {

struct Suite {
    QString name;
    QString testsAttr, failuresAttr;
    int tests = 0;
    int failures = 0;
    QStringList failed; // testcases with a failure
};

int Fail(const QString& why) {
    std::fprintf(stderr, "junitcheck: %s\n", qPrintable(why));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return Fail(QStringLiteral("usage: junitcheck FILE"));
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly))
        return Fail(file.fileName() + QStringLiteral(": ") + file.errorString());

    QXmlStreamReader xml(&file);
    QList<Suite> suites;
    QString testcase;    // the open testcase's name, empty outside one
    bool inCase = false; // inside a <testcase>
    bool caseFailed = false;
    bool sawRoot = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto name = xml.name();
            if (!sawRoot) {
                sawRoot = true;
                if (name != QLatin1String("testsuites"))
                    return Fail(QStringLiteral("the root element is <%1>, not <testsuites>")
                                    .arg(name.toString()));
            }
            if (name == QLatin1String("testsuite")) {
                Suite suite;
                suite.name = xml.attributes().value(QLatin1String("name")).toString();
                suite.testsAttr = xml.attributes().value(QLatin1String("tests")).toString();
                suite.failuresAttr = xml.attributes().value(QLatin1String("failures")).toString();
                suites.append(suite);
            } else if (name == QLatin1String("testcase")) {
                if (suites.isEmpty())
                    return Fail(QStringLiteral("a <testcase> outside any <testsuite>"));
                inCase = true;
                caseFailed = false;
                testcase = xml.attributes().value(QLatin1String("name")).toString();
                ++suites.last().tests;
            } else if (name == QLatin1String("failure")) {
                if (!inCase)
                    return Fail(QStringLiteral("a <failure> outside any <testcase>"));
                ++suites.last().failures;
                if (!caseFailed)
                    suites.last().failed.append(testcase);
                caseFailed = true;
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("testcase")) {
            inCase = false;
        }
    }
    if (xml.hasError())
        return Fail(QStringLiteral("%1: not well-formed at line %2: %3")
                        .arg(file.fileName())
                        .arg(xml.lineNumber())
                        .arg(xml.errorString()));
    if (!sawRoot)
        return Fail(file.fileName() + QStringLiteral(": no element"));

    for (const Suite& suite : suites) {
        if (!suite.testsAttr.isEmpty() && suite.testsAttr != QString::number(suite.tests))
            return Fail(QStringLiteral("testsuite %1: tests=\"%2\" but %3 testcases")
                            .arg(suite.name, suite.testsAttr)
                            .arg(suite.tests));
        if (!suite.failuresAttr.isEmpty() && suite.failuresAttr != QString::number(suite.failures))
            return Fail(QStringLiteral("testsuite %1: failures=\"%2\" but %3 <failure>s")
                            .arg(suite.name, suite.failuresAttr)
                            .arg(suite.failures));
        std::printf("%s\t%d\t%d\t%s\n", suite.name.toUtf8().constData(), suite.tests,
                    suite.failures, suite.failed.join(QLatin1Char(',')).toUtf8().constData());
    }
    return 0;
}
