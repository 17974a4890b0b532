/*
 * Builds each kind of message and checks it against a table row: its byte length, its exact bytes
 * where the row gives them, and two rules that hold for every message. The rows are data only and
 * one loop does all the checking, so another message to test needs just another row.
 */
#include "uecs/messages.h"

#include <gtest/gtest.h>

namespace {

struct MessageCase {
    const char* name;
    QByteArray message;
    qsizetype length;
    QByteArray expected; // empty: only the length is checked
};

TEST(Messages, BytesAndLengths) {
    // The lengths can be worked out from one another: page 1 gives 68 bytes, while 12 and -1 each
    // take one character more, so 69. Leaving the four letters of Time out of 100 bytes gives the
    // 96 of the empty type.
    const MessageCase cases[] = {
        {"node scan", uecs::BuildNodeScanMessage(), 60,
         "<?xml version=\"1.0\"?><UECS ver=\"1.00-E10\"><NODESCAN/></UECS>"},
        {"ccm scan page 0", uecs::BuildCCMScanMessage(0), 59,
         "<?xml version=\"1.0\"?><UECS ver=\"1.00-E10\"><CCMSCAN/></UECS>"},
        {"ccm scan page 1", uecs::BuildCCMScanMessage(1), 68,
         "<?xml version=\"1.0\"?><UECS ver=\"1.00-E10\"><CCMSCAN page=\"1\"/></UECS>"},
        {"ccm scan page 12", uecs::BuildCCMScanMessage(12), 69, ""},
        {"ccm scan page 99", uecs::BuildCCMScanMessage(99), 69, ""},
        {"ccm scan page -1", uecs::BuildCCMScanMessage(-1), 69, ""},
        {"search Time", uecs::BuildSearchMessage("Time"), 100,
         "<?xml version=\"1.0\"?><UECS ver=\"1.00-E10\"><SEARCH type=\"Time\" room=\"0\" "
         "region=\"0\" order=\"0\"/></UECS>"},
        {"search empty type", uecs::BuildSearchMessage(""), 96, ""},
        {"search with a quote, unescaped", uecs::BuildSearchMessage("a\"b"), 99,
         "<?xml version=\"1.0\"?><UECS ver=\"1.00-E10\"><SEARCH type=\"a\"b\" room=\"0\" "
         "region=\"0\" order=\"0\"/></UECS>"},
        {"data 192.168.1.1", uecs::BuildDataMessage("192.168.1.1"), 147,
         "<?xml version=\"1.0\"?><UECS ver=\"1.00-E10\"><DATA type=\"InAirTemp\" room=\"0\" "
         "region=\"0\" order=\"0\" priority=\"30\">20.0</DATA><IP>192.168.1.1</IP></UECS>"},
        {"data 127.0.0.1", uecs::BuildDataMessage("127.0.0.1"), 145, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.message.size(), c.length);
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(c.message, c.expected);
        }
        EXPECT_TRUE(c.message.endsWith("</UECS>"));
        // A terminating zero counted into the message would show up here.
        EXPECT_FALSE(c.message.contains('\0') || c.message.contains('\n') ||
                     c.message.contains('\r'));
    }
}

} // namespace
