// tolvane-cli: the window's receive, send and scan jobs on the command line.
#include "commands.h"
#include "options.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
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
    default: return 2;
    }
}
