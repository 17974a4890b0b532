#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

// Whether the nodes on a UECS network speak UECS 1.00-E10 right: the
// requests a check sends, and each node's findings, rule by rule, from what
// it sent back and what it sent on its own. No sockets and no clock here: the
// caller hands in each datagram with its arrival time and sends the requests
// it is given (tolvane-cli check).
//
//   uecs::Check check({.durationMs = 30000});
//   Send(check.Start(0));
//   ... on each datagram:  Send(check.Take(now, sender, bytes));
//   ... every 100 ms:      Send(check.Tick(now));
//   Report(check.Finish(now));
namespace uecs {

enum class Severity { Info, Warning, Error };

// "error", "warning", "info".
const char* SeverityName(Severity severity);

// A rule of the check: its id, which scripts match on, and the severity of
// its findings (the node rule also warns, of a UECSID's version digits).
struct Rule {
    const char* id;
    Severity severity;
    const char* summary; // one line on what it checks
};

// Every rule, in the order reports give them.
const std::vector<Rule>& Rules();

struct Finding {
    QString rule;
    Severity severity = Severity::Error;
    QString ccm; // TYPE:ROOM:REGION:ORDER:PRIORITY where it concerns one CCM, else empty
    QString detail;
};

struct NodeReport {
    QByteArray address; // dotted decimal
    QString name;       // from its node-scan reply, empty without one
    QString uecsid;
    std::vector<Finding> findings; // in rule order

    // No error, and with strict no warning either.
    bool Passed(bool strict) const;
};

// A datagram the check asks its caller to send from the request port.
struct Request {
    QByteArray to; // dotted decimal, or empty for the limited broadcast
    int port = 0;
    QByteArray bytes;
};

class Check {
public:
    struct Settings {
        // How long the run listens, from Start to Finish.
        std::int64_t durationMs = 30000;
        // Judges only this sender (dotted decimal) and sends its requests
        // to it alone; empty: every node, the node scan by broadcast.
        QByteArray only;
    };

    explicit Check(Settings settings);
    ~Check();
    Check(const Check&) = delete;
    Check& operator=(const Check&) = delete;

    // The run begins: the node scan.
    std::vector<Request> Start(std::int64_t nowMs);
    // One datagram from sender as received (any port), and the requests it
    // calls for: the CCM scan of a node first heard, its next page, the
    // search for a CCM type first seen.
    std::vector<Request> Take(std::int64_t nowMs, const QByteArray& sender, QByteArrayView bytes);
    // Requests whose reply is late: asked again, or given up.
    std::vector<Request> Tick(std::int64_t nowMs);
    // The run is over: one report for each node judged, by address.
    std::vector<NodeReport> Finish(std::int64_t nowMs);

    // Whether anything was heard from a node that is judged.
    bool HeardAny() const;
    // Senders heard once the bound of nodes a run judges (4096) was reached.
    long long SendersNotJudged() const;

private:
    struct Node;
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace uecs
