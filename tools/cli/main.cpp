// tolvane-cli: the window's receive, send and scan jobs on the command line.
#include "commands.h"
#include "options.h"
#include "output.h"
#include "version.h"

#include <QCoreApplication>
#include <QString>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Standard error holds the program's own messages, each with its name. Qt's
// warnings (such as that a FIFO given as --output cannot seek) say nothing
// the program does not say itself, and would break that.
void QtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "tolvane-cli: %s\n", message.toLocal8Bit().constData());
}

// The help or the version on standard output: 1 with the reason when it
// cannot be written, 0 when written or when its reader has gone.
int Print(const std::string& text) {
    cli::Output out;
    out.Open(QString());
    out.Add(text);
    if (out.Flush() != cli::Output::Result::Failed)
        return 0;
    cli::Say(out.error().toLocal8Bit());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(QtMessage);
    // A write to a closed pipe fails with EPIPE, which each job answers.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv, argv + argc);
    const cli::Command command = cli::ParseCommandLine(args);
    switch (command.kind) {
    case cli::Command::Kind::Help: return Print(command.help);
    case cli::Command::Kind::Version: return Print("tolvane-cli " TOLVANE_VERSION "\n");
    case cli::Command::Kind::Error: cli::Say(QByteArray::fromStdString(command.error)); return 2;
    default: break;
    }
    QCoreApplication app(argc, argv);
    switch (command.kind) {
    case cli::Command::Kind::Listen: return cli::RunListen(command.listen);
    case cli::Command::Kind::Send: return cli::RunSend(command.send);
    case cli::Command::Kind::Scan: return cli::RunScan(command.scan);
    case cli::Command::Kind::Check: return cli::RunCheck(command.check);
    case cli::Command::Kind::Publish: return cli::RunPublish(command.publish);
    default: return 2;
    }
}
