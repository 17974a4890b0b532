#include "app/commandline.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace app {

int PrintInfo(const std::string& text) {
    // A reader that has gone is answered by EPIPE, not by the signal.
    std::signal(SIGPIPE, SIG_IGN);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EPIPE)
            return 0;
        std::fprintf(stderr, "tolvane: standard output: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

} // namespace app
