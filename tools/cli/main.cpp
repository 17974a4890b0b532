// tolvane-cli: the window's receive, send and scan jobs on the command line.
#include "commands.h"
#include "options.h"

#include <QCoreApplication>
#include <QString>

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

} // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(QtMessage);
    const std::vector<std::string> args(argv, argv + argc);
    const cli::Command command = cli::ParseCommandLine(args);
    switch (command.kind) {
    case cli::Command::Kind::Help: std::fputs(command.help.c_str(), stdout); return 0;
    case cli::Command::Kind::Version: std::puts("tolvane-cli " TOLVANE_VERSION); return 0;
    case cli::Command::Kind::Error:
        std::fprintf(stderr, "tolvane-cli: %s\n", command.error.c_str());
        return 2;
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
