// Sends DATA messages at a steady rate, each with its sequence number as the
// value (1, 2, ...), so that a receiver can tell which ones arrived. The
// sends follow a fixed schedule from the start (a late one is caught up at
// once), from an ephemeral port of the namespace it runs in.
//   cli-pacedsend ADDR PORT RATE SECONDS TYPE
// Prints the number sent; exit 1 when a send fails.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: cli-pacedsend ADDR PORT RATE SECONDS TYPE\n");
        return 2;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
    if (inet_pton(AF_INET, argv[1], &to.sin_addr) != 1) {
        std::fprintf(stderr, "cli-pacedsend: not an IPv4 address: %s\n", argv[1]);
        return 2;
    }
    const double rate = std::atof(argv[3]);
    const long long total = static_cast<long long>(rate * std::atof(argv[4]));
    const std::string type = argv[5];
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0 || rate <= 0)
        return 1;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (long long n = 1; n <= total; ++n) {
        // The n-th send is due (n - 1) / rate seconds after the start.
        const long long due = static_cast<long long>((n - 1) * 1e9 / rate);
        timespec at = start;
        at.tv_sec += due / 1'000'000'000;
        at.tv_nsec += due % 1'000'000'000;
        if (at.tv_nsec >= 1'000'000'000) {
            ++at.tv_sec;
            at.tv_nsec -= 1'000'000'000;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
        const std::string m = "<?xml version=\"1.0\"?><UECS ver=\"1.00-E10\"><DATA type=\"" + type +
                              "\" room=\"1\" region=\"1\" order=\"1\" priority=\"29\">" +
                              std::to_string(n) + "</DATA></UECS>";
        if (sendto(fd, m.data(), m.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) <
            0) {
            std::fprintf(stderr, "cli-pacedsend: %s\n", std::strerror(errno));
            return 1;
        }
    }
    std::printf("%lld\n", total);
    close(fd);
    return 0;
}
