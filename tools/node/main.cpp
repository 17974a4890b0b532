/*
 * Turns the command line into parsed options and acts on their kind: help goes to stdout with
 * status 0, an error to stderr with status 2, and a run returns the status of node::Run.
 */
#include "node.h"
#include "options.h"

#include <cstdio>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const node::ParsedOptions parsed = node::ParseOptions(args);
    switch (parsed.kind) {
    case node::ParsedOptions::Kind::Help:
        std::fwrite(node::HelpText().data(), 1, node::HelpText().size(), stdout);
        return 0;
    case node::ParsedOptions::Kind::Error:
        std::fprintf(stderr, "tolvane-node: %s\n", parsed.error.c_str());
        return 2;
    case node::ParsedOptions::Kind::Run: break;
    }
    return node::Run(parsed.config);
}
