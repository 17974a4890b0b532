// The checker against a scripted node: a node that answers the check's
// requests with the simulated node's own messages, on a clock the test
// drives, and that breaks one rule at a time.
#include "uecs/check.h"

#include "node/messages.h"

#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

// Several rows below spell this address out in their replacement patterns, so a change here must
// be made there too.
constexpr char kIp[] = "192.0.2.2";

node::Ccm Sending(std::string type = "InAirTemp", std::string level = "A_1S_0") {
    node::Ccm c;
    c.type = std::move(type);
    // The interval follows from the start of the level: "A_10S_0" gives 10000 ms, "A_1M_0" 60000
    // ms and the rest, "B_0" included, 1000 ms. It is worked out before level is moved from on the
    // next line.
    c.intervalMs = level.starts_with("A_10S") ? 10000 : level.starts_with("A_1M") ? 60000 : 1000;
    c.level = std::move(level);
    c.unit = "C";
    return c;
}

// One node: its CCMs and how each of its messages comes out. Each hook may
// change the message or drop it (an empty text).
struct Script {
    std::string ip = kIp;
    std::vector<node::Ccm> ccms{Sending()};
    int slower = 1; // each CCM sent every this many intervals of its level
    std::function<std::string(std::string)> data = [](std::string m) { return m; };
    std::function<std::string(std::string)> nodeReply = [](std::string m) { return m; };
    // The page asked for is passed along, so that a hook can spoil one page of the scan and leave
    // the others as they are.
    std::function<std::string(std::string, int page)> ccmReply = [](std::string m, int) {
        return m;
    };
    std::function<std::string(std::string)> server = [](std::string m) { return m; };
    // These go out as they stand, from this node's address and past the data hook. A bad datagram
    // can so be added while the node's regular DATA keeps the other rules satisfied.
    std::vector<std::string> extraEachSecond; // sent beside the DATA
};

// Changes the first occurrence only. A pattern that is not found leaves the text as it was, so a
// row whose pattern no longer fits the message shows up as a fault that was not reported.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// The tests fill this by position: nodes, duration, then the address to judge, where an empty one
// judges all the nodes.
struct Network {
    std::vector<Script> nodes;
    std::int64_t durationMs = 8000;
    QByteArray only;
};

// Runs a check of the scripted nodes: replies come 5 ms after their request,
// DATA from 1 s on at each node's interval, the check's Tick every 100 ms.
std::vector<uecs::NodeReport> RunCheck(const Network& network) {
    uecs::Check check({network.durationMs, network.only});
    struct Pending {
        std::int64_t at;
        QByteArray from;
        std::string bytes;
    };
    std::vector<Pending> pending;
    // Plays the nodes' side of each request. Replies are queued rather than handed over at once,
    // and whatever the check asks on taking one comes back through here: a request at 0 ms is
    // answered at 5 ms, and a follow-up sent then is answered at 10 ms.
    const auto deliver = [&](std::int64_t now, const std::vector<uecs::Request>& requests) {
        for (const uecs::Request& r : requests) {
            const std::string text = r.bytes.toStdString();
            for (const Script& n : network.nodes) {
                // A request without a destination is a broadcast and reaches each node; otherwise
                // only the node at that address answers.
                if (!r.to.isEmpty() && r.to != QByteArray::fromStdString(n.ip))
                    continue;
                std::vector<std::string> replies;
                // In the two patterns below, the backslash before the last quote keeps the raw
                // string from ending there; the regex reads it as a plain quote. The match refers
                // into text, which must therefore outlive it.
                std::smatch m;
                if (text.find("<NODESCAN/>") != std::string::npos) {
                    node::Config config;
                    config.uecsid = "010000000001";
                    replies.push_back(n.nodeReply(node::NodeMessage(config, n.ip, "020000000001")));
                } else if (std::regex_search(text, m, std::regex(R"(<CCMSCAN page="(\d+)\")"))) {
                    const int page = std::stoi(m[1]);
                    // Page 1 is the first CCM. A page past the last one gets no reply, so a node
                    // that claims a higher total than it has leaves the check waiting for the
                    // missing page.
                    if (page <= static_cast<int>(n.ccms.size()))
                        replies.push_back(
                            n.ccmReply(node::CcmMessage(n.ccms[page - 1], page,
                                                        static_cast<int>(n.ccms.size())),
                                       page));
                } else if (std::regex_search(text, m, std::regex(R"(<SEARCH type="([^"]*)\")"))) {
                    // Only the type is compared, so each sending CCM of that type answers with a
                    // message of its own. One that is merely received gives no reply.
                    for (const node::Ccm& c : n.ccms) {
                        if (c.type == m[1].str() && !c.receives)
                            replies.push_back(n.server(node::ServerMessage(c, n.ip)));
                    }
                }
                for (const std::string& reply : replies) {
                    if (!reply.empty())
                        pending.push_back({now + 5, QByteArray::fromStdString(n.ip), reply});
                }
            }
        }
    };
    deliver(0, check.Start(0));
    // Time is just this counter, moved on by one millisecond per round, so a run of 25 s needs no
    // waiting and comes out the same each time.
    for (std::int64_t now = 1; now <= network.durationMs; ++now) {
        for (std::size_t i = 0; i < pending.size();) {
            if (pending[i].at <= now) {
                // The entry is copied and erased before it is delivered, because deliver may
                // append to pending and move its storage. The index stays put after an erase, as
                // the next entry has moved into its place. Replies added here are due 5 ms later
                // and are left for a later round.
                const Pending p = pending[i];
                pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
                deliver(now, check.Take(now, p.from, QByteArray::fromStdString(p.bytes)));
            } else {
                ++i;
            }
        }
        for (const Script& n : network.nodes) {
            const QByteArray from = QByteArray::fromStdString(n.ip);
            if (now >= 1000 && now % 1000 == 0) {
                for (const std::string& extra : n.extraEachSecond)
                    deliver(now, check.Take(now, from, QByteArray::fromStdString(extra)));
            }
            for (const node::Ccm& c : n.ccms) {
                // The first DATA goes out at 1000 ms and the next ones at multiples of the
                // interval after it. At 1000 ms with slower at 3 that means 1000, 4000 and 7000 in
                // a run of 8000.
                if (now < 1000 || (now - 1000) % (c.intervalMs * n.slower) != 0)
                    continue;
                // The hook runs before the test for sending, so a hook that counts its calls would
                // count received CCMs as well. The type "SilentCcm" is special to this loop: the
                // scan lists it as sending, but its DATA is held back.
                const std::string message = n.data(node::DataMessage(c, n.ip));
                if (!c.receives && c.type != "SilentCcm" && !message.empty())
                    deliver(now, check.Take(now, from, QByteArray::fromStdString(message)));
            }
        }
        // The tick comes after the messages of the same millisecond, so the check has already
        // taken them when it looks at the clock.
        if (now % 100 == 0)
            deliver(now, check.Tick(now));
    }
    return check.Finish(network.durationMs);
}

// "rule:severity" of every error and warning.
std::set<std::string> Faults(const std::vector<uecs::NodeReport>& reports) {
    std::set<std::string> out;
    for (const uecs::NodeReport& r : reports) {
        for (const uecs::Finding& f : r.findings) {
            if (f.severity != uecs::Severity::Info)
                out.insert(f.rule.toStdString() + ":" + uecs::SeverityName(f.severity));
        }
    }
    return out;
}

std::string Describe(const std::vector<uecs::NodeReport>& reports) {
    std::string out;
    for (const uecs::NodeReport& r : reports) {
        for (const uecs::Finding& f : r.findings)
            out += r.address.toStdString() + " " + f.rule.toStdString() + " " +
                   uecs::SeverityName(f.severity) + " " + f.ccm.toStdString() + " " +
                   f.detail.toStdString() + "\n";
    }
    return out;
}

TEST(Check, AWellBehavedNodePassesWithNoFinding) {
    Script s;
    // The run below lasts 25 s so that this 10 s CCM is heard three times, at 1, 11 and 21 s,
    // which leaves its interval open to judgement.
    s.ccms.push_back(Sending("WAirTemp", "A_10S_0"));
    node::Ccm received = Sending("WRainfall");
    received.receives = true;
    s.ccms.push_back(received);
    const auto reports = RunCheck({{s}, 25000, {}});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].address, kIp);
    EXPECT_EQ(reports[0].name.toStdString(), "tolvane-node");
    EXPECT_EQ(reports[0].uecsid.toStdString(), "010000000001");
    EXPECT_TRUE(reports[0].findings.empty()) << Describe(reports);
    EXPECT_TRUE(reports[0].Passed(true));
}

// Each row breaks one thing; the check names that rule and nothing else.
TEST(Check, EachFaultIsNamedByItsRuleAlone) {
    // These builders return a whole Script, which a row assigns over the one it was given. A hook
    // must be set after that assignment, or it would be lost.
    const auto longType = [] {
        Script s;
        s.ccms = {Sending("InAirTempXXXXXXXXXXX")};
        return s;
    };
    const auto twoCcms = [] {
        Script s;
        s.ccms.push_back(Sending("InAirHumid"));
        return s;
    };
    // The fault edits a well-behaved Script, and faults is the complete set to be found as
    // "rule:severity". An empty set states that the change is allowed.
    struct Row {
        const char* name;
        std::function<void(Script&)> fault;
        std::set<std::string> faults;
    };
    const std::vector<Row> rows = {
        {"a datagram cut short",
         [](Script& s) {
             s.extraEachSecond = {"<?xml version=\"1.0\"?><UECS ver=\"1.00-E10\"><DATA"};
         },
         {"xml:error"}},
        {"a root that is not UECS",
         [](Script& s) { s.extraEachSecond = {"<?xml version=\"1.0\"?><UEC ver=\"1.00-E10\"/>"}; },
         {"xml:error"}},
        {"a NUL inside the text",
         [](Script& s) {
             // The length 5 is needed, as a string made from the bare literal would end at its
             // leading NUL and be empty.
             s.extraEachSecond = {
                 Replace(node::DataMessage(Sending(), kIp), "<IP>", std::string("\0<IP>", 5))};
         },
         {"xml:error"}},
        // A NUL after the text (a C string sent whole) is no fault.
        {"a NUL after each DATA",
         [](Script& s) { s.data = [](std::string m) { return m + '\0'; }; },
         {}},
        {"no ver",
         [](Script& s) {
             s.data = [](std::string m) { return Replace(m, " ver=\"1.00-E10\"", ""); };
         },
         {"xml:error"}},
        {"another version",
         [](Script& s) {
             s.nodeReply = [](std::string m) { return Replace(m, "1.00-E10", "1.00-E9"); };
         },
         {"version:error"}},
        {"DATA without priority",
         [](Script& s) {
             const std::string bad = node::DataMessage(Sending(), kIp);
             s.extraEachSecond = {Replace(bad, " priority=\"29\"", "")};
         },
         {"data:error"}},
        {"a room that is no whole number",
         [](Script& s) {
             s.extraEachSecond = {
                 Replace(node::DataMessage(Sending(), kIp), "room=\"1\"", "room=\"1.5\"")};
         },
         {"data:error"}},
        {"a type of 20 characters", [&](Script& s) { s = longType(); }, {"type:error"}},
        {"DATA naming another address",
         [](Script& s) {
             s.data = [](std::string m) { return Replace(m, "<IP>192.0.2.2", "<IP>192.0.2.9"); };
         },
         {"ip:error"}},
        {"DATA without IP",
         [](Script& s) {
             s.data = [](std::string m) { return Replace(m, "<IP>192.0.2.2</IP>", ""); };
         },
         {"ip:error"}},
        {"a NODE reply naming another address",
         [](Script& s) {
             s.nodeReply = [](std::string m) { return Replace(m, "192.0.2.2", "192.0.2.9"); };
         },
         {"ip:error"}},
        {"a SERVER reply naming another address",
         [](Script& s) {
             s.server = [](std::string m) { return Replace(m, "192.0.2.2", "192.0.2.9"); };
         },
         {"ip:error"}},
        {"A_1S sent every 3 s", [](Script& s) { s.slower = 3; }, {"interval:error"}},
        {"A_1S sent every 4 s, a gap over three intervals",
         [](Script& s) { s.slower = 4; },
         {"interval:error"}},
        {"a CCM sent that the scan does not list",
         [](Script& s) {
             // Only the order differs from the listed CCM, so the row shows that a matching type
             // is not enough to count as declared.
             node::Ccm other = Sending();
             other.order = 2;
             s.extraEachSecond = {node::DataMessage(other, kIp)};
         },
         {"undeclared:error"}},
        {"a CCM sent that the scan lists as received",
         [](Script& s) {
             node::Ccm received = Sending("WRainfall");
             received.receives = true;
             s.ccms.push_back(received);
             s.extraEachSecond = {node::DataMessage(Sending("WRainfall"), kIp)};
         },
         // and no SERVER for a type it does not provide
         {"undeclared:error", "search:warning"}},
        {"a sending CCM listed but never sent",
         [](Script& s) { s.ccms.push_back(Sending("SilentCcm")); },
         {"silent:error"}},
        {"a total one higher than the CCMs",
         [](Script& s) {
             // The node still has one CCM, so page 2 of the claimed two is never answered.
             s.ccmReply = [](std::string m, int) {
                 return Replace(m, "total=\"1\"", "total=\"2\"");
             };
         },
         {"ccmscan:error"}},
        {"pages that disagree on the total",
         [&](Script& s) {
             s = twoCcms();
             s.ccmReply = [](std::string m, int page) {
                 return page == 2 ? Replace(m, "total=\"2\"", "total=\"3\"") : m;
             };
         },
         {"ccmscan:error"}},
        {"a CCM numbered for another page",
         [&](Script& s) {
             s = twoCcms();
             s.ccmReply = [](std::string m, int page) {
                 return page == 2 ? Replace(m, "No=\"2\"", "No=\"1\"") : m;
             };
         },
         {"ccmscan:error"}},
        {"a page that answers differently the second time",
         [](Script& s) {
             // The hook shares ownership of the count, which keeps it alive after this function
             // returns and common to all copies of the Script. With one CCM only page 1 is ever
             // answered, so the second reply is a second answer for that page, now with another
             // unit.
             auto asked = std::make_shared<int>(0);
             s.ccmReply = [asked](std::string m, int) {
                 return ++*asked == 2 ? Replace(m, "unit=\"C\"", "unit=\"K\"") : m;
             };
         },
         {"ccmscan:error"}},
        {"no CCM scan reply",
         [](Script& s) { s.ccmReply = [](std::string, int) { return std::string(); }; },
         {"ccmscan:error"}},
        {"a NODE reply without MAC",
         [](Script& s) {
             s.nodeReply = [](std::string m) { return Replace(m, "<MAC>020000000001</MAC>", ""); };
         },
         {"node:error"}},
        {"a UECSID in lower case",
         [](Script& s) {
             s.nodeReply = [](std::string m) { return Replace(m, "010000000001", "01000000000a"); };
         },
         {"node:error"}},
        {"a UECSID of another version",
         [](Script& s) {
             // The value is still twelve upper-case hex digits, unlike the row before, and rates a
             // warning instead of an error.
             s.nodeReply = [](std::string m) { return Replace(m, "010000000001", "10100C00000B"); };
         },
         {"node:warning"}},
        {"no node-scan reply",
         [](Script& s) { s.nodeReply = [](std::string) { return std::string(); }; },
         {"node:error"}},
        {"no SERVER reply",
         [](Script& s) { s.server = [](std::string) { return std::string(); }; },
         {"search:warning"}},
        {"a SERVER reply that disagrees with the DATA",
         [](Script& s) {
             s.server = [](std::string m) { return Replace(m, "room=\"1\"", "room=\"2\""); };
         },
         {"search:warning"}},
    };
    for (const Row& row : rows) {
        Script s;
        row.fault(s);
        // Eight seconds hold eight messages of a 1 s CCM, from 1000 to 8000 ms, but just two when
        // it is sent every 4 s, at 1000 and 5000.
        const auto reports = RunCheck({{s}, 8000, {}});
        EXPECT_EQ(Faults(reports), row.faults) << row.name << ":\n" << Describe(reports);
    }
}

TEST(Check, TwoSendersOfOneCcmAreBothInConflict) {
    Script a, b;
    // The messages are built from this address, so each node names its own and the ip rule stays
    // quiet. Both send the same CCM, and each must get the conflict as its single finding, naming
    // the other node.
    b.ip = "192.0.2.3";
    const auto reports = RunCheck({{a, b}, 8000, {}});
    ASSERT_EQ(reports.size(), 2u);
    for (const uecs::NodeReport& r : reports) {
        ASSERT_EQ(r.findings.size(), 1u) << Describe(reports);
        EXPECT_EQ(r.findings[0].rule.toStdString(), "conflict");
        EXPECT_EQ(r.findings[0].ccm.toStdString(), "InAirTemp:1:1:1:29");
        EXPECT_TRUE(r.findings[0].detail.contains(
            QString::fromLatin1(r.address == "192.0.2.2" ? "192.0.2.3" : "192.0.2.2")));
    }
    // Judging one of them alone still sees the other's DATA.
    const auto one = RunCheck({{a, b}, 8000, "192.0.2.3"});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].address, "192.0.2.3");
    EXPECT_EQ(Faults(one), std::set<std::string>{"conflict:error"});
}

// What a short run cannot judge is said, and fails nothing.
TEST(Check, WhatTheRunIsTooShortForIsNotJudged) {
    Script s;
    // In 8 s the first two are each sent once, at 1000 ms, which gives no interval to measure. The
    // third goes out every second here and must not be mentioned at all.
    s.ccms = {Sending("InAirTemp", "A_1M_0"), Sending("WAirTemp", "A_10S_0"),
              Sending("Alarm", "B_0")};
    const auto reports = RunCheck({{s}, 8000, {}});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].Passed(true)) << Describe(reports);
    std::set<std::string> notJudged;
    for (const uecs::Finding& f : reports[0].findings) {
        EXPECT_EQ(f.severity, uecs::Severity::Info) << f.detail.toStdString();
        notJudged.insert(f.ccm.toStdString());
    }
    EXPECT_EQ(notJudged, (std::set<std::string>{"InAirTemp:1:1:1:29", "WAirTemp:1:1:1:29"}));
}

// Requests of others and this run's own, come back by broadcast, are no
// node's answers; nothing heard is nothing judged.
TEST(Check, RequestsAreNotJudgedAndSilenceHearsNoNode) {
    // The check is driven by hand here, since the scripted nodes would answer its scan.
    uecs::Check check({5000, {}});
    const std::vector<uecs::Request> start = check.Start(0);
    ASSERT_EQ(start.size(), 1u);
    EXPECT_TRUE(start[0].to.isEmpty());
    EXPECT_EQ(start[0].port, 16529);
    // An empty result means that the message led to no further request. Neither datagram may make
    // its sender a node, as the last two expectations confirm.
    EXPECT_TRUE(check.Take(10, "192.0.2.1", start[0].bytes).empty());
    EXPECT_TRUE(check
                    .Take(20, "192.0.2.5",
                          "<?xml version=\"1.0\"?><UECS ver=\"1.00-E10\"><SEARCH type=\"x\" "
                          "room=\"0\" region=\"0\" order=\"0\"/></UECS>")
                    .empty());
    EXPECT_FALSE(check.HeardAny());
    EXPECT_TRUE(check.Finish(5000).empty());
}

} // namespace
