#pragma once

// The C++ twin of tests/lib/netns.sh, for the tests that make their network
// namespaces and veth pairs themselves. The rule is the same: from the
// machine's own network namespace a test sends only to 127.0.0.1; whatever
// broadcasts or sends elsewhere runs in namespaces made here, each side of a
// pair with addresses of its own subnet and a route for the limited
// broadcast on its veth, never a default route. Plain POSIX, no Qt, so the
// node's tests can use it too.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace testing_support::netns {

// The network namespace's identity (the inode of its file), 0 where it cannot
// be read.
inline ino_t Identity(const std::string& path = "/proc/self/ns/net") {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Runs iproute2 commands (a shell line) in this process's namespace, stopping
// at the first that fails; whether all succeeded.
//   Ip("ip link set lo up; ip link set tv0 up")
inline bool Ip(const std::string& commands) {
    const std::string line = "PATH=\"$PATH:/usr/sbin:/sbin\"; set -e; " + commands;
    return std::system(line.c_str()) == 0;
}

// One end of a veth pair as its namespace sees it.
struct Side {
    std::string veth;
    std::vector<std::string> addresses; // each a /24 on the veth
    bool broadcast = true;              // a route for 255.255.255.255 on the veth
};

// The commands that bring loopback and the side's veth up, with its addresses
// and its broadcast route.
inline std::string SideCommands(const Side& side) {
    std::string c = "ip link set lo up; ";
    for (const std::string& a : side.addresses)
        c += "ip addr add " + a + "/24 dev " + side.veth + "; ";
    c += "ip link set " + side.veth + " up";
    if (side.broadcast)
        c += "; ip route add 255.255.255.255/32 dev " + side.veth;
    return c;
}

// Adds a veth pair to this namespace, both ends here, each end set up as its
// side says; whether that all worked.
//   AddVeth({"tvfault0", {"10.250.8.1"}, false}, {"tvfault1", {}, false})
inline bool AddVeth(const Side& own, const Side& other) {
    return Ip("ip link add " + own.veth + " type veth peer name " + other.veth + "; " +
              SideCommands(own) + "; " + SideCommands(other));
}

// Removes a link of this namespace (a veth takes its peer with it).
inline bool RemoveLink(const std::string& name) {
    return Ip("ip link del " + name + " 2>/dev/null");
}

// A pair of namespaces this process lives in one side of.
struct Pair {
    bool ready = false;
    std::string why; // when not ready
    int peerNs = -1; // the other side, for setns() (EnterOrExit in a child)
};

// Moves this process into a new network namespace (its side `own`) and makes
// a second one (the peer's side `peer`) joined to it by a veth pair. The peer
// namespace lives on in Pair::peerNs. Call it while the process has one
// thread: unshare(CLONE_NEWNET) moves only the calling thread.
//   MoveIntoPair({"tv0", {"192.0.2.1"}}, {"nv0", {"192.0.2.2", "192.0.2.3"}})
inline Pair MoveIntoPair(const Side& own, const Side& peer) {
    using namespace std::string_literals;
    Pair pair;
    const ino_t host = Identity();
    if (host == 0 || ::unshare(CLONE_NEWNET) != 0) {
        pair.why = "cannot make a network namespace (needs root): "s + std::strerror(errno);
        return pair;
    }
    const ino_t mine = Identity();
    const int ownNs = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (mine == 0 || mine == host || ownNs < 0) {
        pair.why = "the new network namespace did not take effect";
        return pair;
    }

    // A short-lived child holds the peer namespace while the veth end moves
    // into it.
    int ready[2];
    int hold[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) {
        pair.why = "pipe failed";
        return pair;
    }
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::close(ready[0]);
        ::close(hold[1]);
        const char ok = ::unshare(CLONE_NEWNET) == 0 ? '1' : '0';
        [[maybe_unused]] const auto w = ::write(ready[1], &ok, 1);
        char c;
        [[maybe_unused]] const auto r = ::read(hold[0], &c, 1); // until the parent closes it
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    char ok = '0';
    [[maybe_unused]] const auto r = ::read(ready[0], &ok, 1);
    ::close(ready[0]);
    const std::string holderNs = "/proc/" + std::to_string(holder) + "/ns/net";
    const ino_t other = Identity(holderNs);
    pair.peerNs = ::open(holderNs.c_str(), O_RDONLY | O_CLOEXEC);
    const bool separate =
        ok == '1' && pair.peerNs >= 0 && other != 0 && other != host && other != mine;
    const bool linked =
        separate && Ip("ip link add name " + own.veth + " type veth peer name " + peer.veth +
                       " netns " + std::to_string(holder) + "; " + SideCommands(own));
    ::close(hold[1]);
    ::waitpid(holder, nullptr, 0);
    if (!linked) {
        pair.why = "cannot set up the private veth pair";
        return pair;
    }
    // The peer's side is set up from inside it; then back.
    const bool configured = ::setns(pair.peerNs, CLONE_NEWNET) == 0 && Ip(SideCommands(peer));
    if (::setns(ownNs, CLONE_NEWNET) != 0 || Identity() != mine) {
        // Never carry on in an unknown namespace.
        std::abort();
    }
    ::close(ownNs);
    if (!configured) {
        pair.why = "cannot configure the peer's namespace";
        return pair;
    }
    pair.ready = true;
    return pair;
}

// In a child process before exec: into the namespace `ns`, or the child ends
// with status 126 (never runs in the wrong one).
inline void EnterOrExit(int ns) {
    if (::setns(ns, CLONE_NEWNET) != 0)
        ::_exit(126);
}

} // namespace testing_support::netns
