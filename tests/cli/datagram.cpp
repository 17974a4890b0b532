// cli-datagram ADDR PORT SIZE COUNT: sends COUNT UDP datagrams of SIZE bytes
// ('x' each) to ADDR:PORT, one sendto a datagram, and exits 0 when all went.
// For the tests of tolvane-cli: a datagram longer than the receive limit, and
// a stream of lines that fills a pipe nobody reads.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: cli-datagram ADDR PORT SIZE COUNT\n", stderr);
        return 2;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[2])));
    if (::inet_pton(AF_INET, argv[1], &to.sin_addr) != 1) {
        std::fputs("cli-datagram: not an IPv4 address\n", stderr);
        return 2;
    }
    const std::string payload(static_cast<std::size_t>(std::atol(argv[3])), 'x');
    const long count = std::atol(argv[4]);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        std::perror("cli-datagram: socket");
        return 1;
    }
    for (long i = 0; i < count; ++i) {
        if (::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to) != static_cast<ssize_t>(payload.size())) {
            std::perror("cli-datagram: sendto");
            return 1;
        }
    }
    ::close(fd);
    return 0;
}
