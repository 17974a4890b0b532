/*
 * Picks the text the program prints instead of opening its window: the version line, the help, or
 * nothing. One pass over the arguments returns at the first match, so --help before --version
 * gives the help.
 */
#include "app/commandline.h"

#include "uecs/ports.h"
#include "version.h"

namespace app {

std::optional<std::string> InfoText(const std::vector<std::string>& args) {
    // Starts at 1 because args[0] is the program's name; an empty list simply skips the loop.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--version")
            return std::string("tolvane " TOLVANE_VERSION "\n");
        if (args[i] != "--help")
            continue;
        const auto port = [](unsigned p) { return std::to_string(p); };
        // The port numbers come from the uecs constants, so the help follows any change to them.
        return "Usage: tolvane [--help | --version]\n"
               "Tolvane " TOLVANE_VERSION
               ": a monitor and tester for UECS greenhouse networks. Its window\n"
               "receives the UECS messages on the ports " +
               port(uecs::kDataPort) + ", " + port(uecs::kRequestPort) + " and " +
               port(uecs::kScanPort) +
               ", shows, filters\n"
               "and logs them, and sends messages and scans of its own.\n"
               "\n"
               "The window takes no other option and ignores its arguments, Qt's own options\n"
               "(-style, -platform...) too. It needs a display (X11 or Wayland).\n"
               "\n"
               "  --help     show this help and exit\n"
               "  --version  show the version and exit\n"
               "\n"
               "More in man tolvane. For the shell, scripts and machines without a display:\n"
               "tolvane-cli (tolvane-cli --help).\n";
    }
    return std::nullopt;
}

} // namespace app
