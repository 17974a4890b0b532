// An endpoint whose opening fails after its bind, because the process has
// run out of descriptors, lets its port go.
#include "net/endpoint.h"
#include "net/receivequeue.h"
#include "net/socketerror.h"
#include "support/udp.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace {

// A port free right now: bound by a socket of its own, read back, released.
int FreePort() {
    testing_support::UdpSocket probe("0.0.0.0", 0);
    return probe.bound() ? probe.port() : 0;
}

// Every descriptor below a low limit taken but the last one: the next socket
// gets it, and whatever the opening needs after the bind gets none. Undone
// by its destructor.
class DescriptorsAlmostGone {
public:
    DescriptorsAlmostGone() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        low.rlim_cur = 64;
        setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::dup(0)) >= 0;)
            taken_.push_back(fd);
        if (!taken_.empty()) {
            ::close(taken_.back());
            taken_.pop_back();
        }
    }
    ~DescriptorsAlmostGone() {
        for (int fd : taken_)
            ::close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }
    bool Ready() const { return !taken_.empty(); }

private:
    rlimit saved_{};
    std::vector<int> taken_;
};

TEST(EndpointDescriptors, AnOpeningThatFailsAfterTheBindReleasesThePort) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' run-time reads /proc/self/maps to check the exception's
    // type as it is made, and finds no descriptor to do it with.
    GTEST_SKIP() << "needs a descriptor free for the sanitizers' own checks";
#endif
    const int port = FreePort();
    ASSERT_NE(port, 0);
    net::ReceiveQueue queue;
    net::Endpoint e(queue);
    e.DefaultPort = port;
    {
        DescriptorsAlmostGone gone;
        ASSERT_TRUE(gone.Ready());
        try {
            e.SetActive(true);
            FAIL() << "opened without a descriptor for its reader";
        } catch (const net::EIdSocketError& err) {
            EXPECT_EQ(err.LastError(), 10024);
            EXPECT_STREQ(err.what(), "Socket Error # 10024\r\nToo many open files.");
        }
        EXPECT_FALSE(e.Active());
        EXPECT_FALSE(e.Bindings().front().HandleAllocated());
    }
    // The port is free: another endpoint binds it, and the failed one opens
    // once that has let it go.
    {
        net::Endpoint other(queue);
        other.DefaultPort = port;
        EXPECT_NO_THROW(other.SetActive(true));
        EXPECT_TRUE(other.Active());
    }
    EXPECT_NO_THROW(e.SetActive(true));
    EXPECT_TRUE(e.Active());
    EXPECT_EQ(e.Bindings().front().Port, port);
    e.SetActive(false);
}

} // namespace
