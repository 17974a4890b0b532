#include "node.h"
#include "options.h"
#include "version.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The help or the version on standard output: 1 with the reason when it
// cannot be written, 0 when written or when its reader has gone.
int Print(std::string_view text) {
    std::signal(SIGPIPE, SIG_IGN);
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
        return 0;
    if (errno == EPIPE)
        return 0;
    std::fprintf(stderr, "tolvane-node: standard output: %s\n", std::strerror(errno));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const node::ParsedOptions parsed = node::ParseOptions(args);
    switch (parsed.kind) {
    case node::ParsedOptions::Kind::Help: return Print(node::HelpText());
    case node::ParsedOptions::Kind::Version: return Print("tolvane-node " TOLVANE_VERSION "\n");
    case node::ParsedOptions::Kind::Error:
        std::fprintf(stderr, "tolvane-node: %s\n", parsed.error.c_str());
        return 2;
    case node::ParsedOptions::Kind::Run: break;
    }
    return node::Run(parsed.config);
}
