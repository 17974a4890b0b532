/*
 * Judges UECS nodes by the datagrams they send and by how they answer the scans and searches this
 * code asks for. Start opens the run, Take reads one datagram, Tick handles whatever depends on
 * time passing, and Finish adds the verdicts that need the whole run and builds the reports.
 * Nothing is sent from here: requests collect in State::out, and Start, Take and Tick hand them to
 * the caller. All times are milliseconds on the caller's clock, which has to be the same one for
 * every call. Each judged sender has a Node with its findings and scan progress, while State holds
 * what the nodes share, such as who sent which CCM.
 */
#include "uecs/check.h"

#include "text/cp932.h"
#include "uecs/document.h"
#include "uecs/messages.h"
#include "uecs/ports.h"

#include <QStringList>

#include <algorithm>
#include <tuple>

namespace uecs {
namespace {

constexpr QStringView kVersion = u"1.00-E10";
// A request unanswered this long is asked once more, then given up.
constexpr std::int64_t kReplyWaitMs = 1000;
constexpr int kAttempts = 2;
// A request sent this close to the end of the run may still be on its way:
// its missing reply is not judged.
constexpr std::int64_t kLateMs = 2000;
// The node scan goes out once more this long after the first.
constexpr std::int64_t kNodeScanAgainMs = 2000;
// The longest CCM type the protocol allows.
constexpr qsizetype kMaxTypeLength = 19;
// Bounds on what one run keeps, whatever the network sends.
constexpr int kMaxPages = 512;
// Bounds the nodes judged and, separately, the set of senders that were turned away.
constexpr std::size_t kMaxNodes = 4096;
constexpr std::size_t kMaxCcmsPerNode = 4096;
constexpr std::size_t kMaxCcms = 262144;      // CCMs sent, all nodes together
// At 8 bytes a time this is about 32 MB of arrival times.
constexpr std::size_t kMaxArrivals = 4000000; // arrival times kept, all CCMs together
constexpr std::size_t kMaxDetails = 8;        // distinct findings per node and rule
constexpr std::size_t kMaxSenders = 8;        // per CCM, for conflicts

// Each value is an index into kRules, so both lists must keep the same order. It is also the first
// part of a finding's key, which puts the findings of a report in this order.
enum RuleIndex {
    kXml,
    kVersionRule,
    kData,
    kType,
    kIp,
    kInterval,
    kUndeclared,
    kSilent,
    kCcmScan,
    kNode,
    kConflict,
    kSearch
};

// The severity here is the one Node::Add uses when its caller gives none. Several rules also
// record "not judged" notes as Info.
const std::vector<Rule> kRules = {
    {"xml", Severity::Error, "every datagram is well-formed XML with a UECS root and its ver"},
    {"version", Severity::Error, "ver is 1.00-E10"},
    {"data", Severity::Error,
     "DATA has type, room, region, order and priority, the four numbers whole"},
    {"type", Severity::Error, "CCM types are 1 to 19 characters"},
    {"ip", Severity::Error, "the IP of DATA, NODE and SERVER is the sender's address"},
    {"interval", Severity::Error, "each CCM is sent at the interval of its level"},
    {"undeclared", Severity::Error, "every CCM sent is listed as sending in the CCM scan"},
    {"silent", Severity::Error, "every sending CCM of a 1 s or 10 s level is sent"},
    {"ccmscan", Severity::Error, "the CCM scan's pages agree and all answer"},
    {"node", Severity::Error, "the node-scan reply names the node completely"},
    {"conflict", Severity::Error, "no other sender sends the same CCM at the same priority"},
    {"search", Severity::Warning, "a provider search is answered as the node's DATA say"},
};

// Signs, blanks and an empty text are refused. Nine digits at most keep the later toInt within a
// 32-bit int: 999999999 still fits.
bool IsWholeNumber(QStringView text) {
    return !text.isEmpty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// An empty text passes, so callers check the length as well.
bool IsHex(QStringView text, bool upperOnly) {
    return std::all_of(text.begin(), text.end(), [upperOnly](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') ||
               (!upperOnly && c >= u'a' && c <= u'f');
    });
}

QString Quoted(QStringView text) {
    return u'"' + text.toString() + u'"';
}

// Two decimals: 2500 gives "2.50 s".
QString Seconds(std::int64_t ms) {
    return QString::number(static_cast<double>(ms) / 1000.0, 'f', 2) + QStringLiteral(" s");
}

// A CCM as DATA and the CCM scan name it.
struct CcmId {
    QString type, room, region, order, priority;

    // The key under which declared, sent and senders file a CCM, so the three can be compared
    // directly. Type X in room 1, region 2, order 3, priority 4 gives "X:1:2:3:4".
    QString Text() const {
        return type + u':' + room + u':' + region + u':' + order + u':' + priority;
    }
};

// The CCM e names: its type attribute (or the type given, a CCM scan's
// element text) and its four numbers. Nothing, with fault saying what is
// missing or not a whole number, when one is.
std::optional<CcmId> IdOf(const Element& e, QString& fault,
                          std::optional<QString> type = std::nullopt) {
    static constexpr QStringView kNumbers[] = {u"room", u"region", u"order", u"priority"};
    CcmId id;
    if (type) {
        id.type = *type;
    } else if (!e.Has(u"type")) {
        fault = QStringLiteral("has no type attribute");
        return std::nullopt;
    } else {
        id.type = e.Value(u"type");
    }
    // Same order as kNumbers, since the loop pairs the two by index.
    QString* fields[] = {&id.room, &id.region, &id.order, &id.priority};
    for (int i = 0; i < 4; ++i) {
        if (!e.Has(kNumbers[i])) {
            fault = QStringLiteral("has no %1 attribute").arg(kNumbers[i]);
            return std::nullopt;
        }
        const QString value = e.Value(kNumbers[i]);
        if (!IsWholeNumber(value)) {
            fault = QStringLiteral("has %1=%2, not a whole number").arg(kNumbers[i], Quoted(value));
            return std::nullopt;
        }
        *fields[i] = QString::number(value.toInt()); // "01" and "1" name one CCM
    }
    return id;
}

// The interval of a level as the CCM scan writes it (A_1S_0, B_1, ...):
// 0 for the B levels, which send on change; nothing for an unknown level.
std::optional<std::int64_t> IntervalOf(QStringView level) {
    // The suffix does not change the interval: "A_1S_0" becomes "A_1S" and "B_1" becomes "B". A
    // level written without a suffix is accepted too.
    if (level.endsWith(u"_0") || level.endsWith(u"_1"))
        level.chop(2);
    if (level == u"A_1S" || level == u"S_1S")
        return 1000;
    if (level == u"A_10S")
        return 10000;
    if (level == u"A_1M" || level == u"S_1M")
        return 60000;
    if (level == u"B")
        return 0;
    return std::nullopt;
}

// The search for a type seen on the network: the type XML-escaped, since
// it comes from a node and a quote in it would break the request.
QByteArray SearchFor(const QString& type) {
    // The type was decoded to Unicode when it was read, so it goes back to CP932 bytes here, after
    // the escaping.
    return BuildSearchMessage(text::EncodeCp932(type.toHtmlEscaped()));
}

// A CCM scan reply's content, to compare two answers of one page.
QString ContentOf(const Element& root) {
    QString out;
    // Only the elements that make up the scan's answer count; a difference elsewhere in the reply
    // does not make two answers differ.
    for (const Element& e : root.children) {
        if (e.name != u"CCMNUM" && e.name != u"CCM")
            continue;
        out += e.name + u'|';
        std::vector<QString> attributes;
        for (const auto& a : e.attributes)
            attributes.push_back(a.name().toString() + u'=' + a.value().toString());
        // Sorted, so that the same attributes written in another order compare equal.
        std::sort(attributes.begin(), attributes.end());
        for (const QString& a : attributes)
            out += a + u'|';
        out += e.text.trimmed() + u'\n';
    }
    return out;
}

// Takes a copy because nth_element reorders it. The list must not be empty. With an even number of
// values the upper of the two middle ones is the result: 900 and 1100 give 1100.
std::int64_t Median(std::vector<std::int64_t> values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

std::uint32_t SortKey(const QByteArray& address) {
    std::uint32_t key = 0;
    for (const QByteArray& part : address.split('.'))
        key = key * 256 + static_cast<std::uint32_t>(part.toUInt());
    return key;
}

} // namespace

const char* SeverityName(Severity severity) {
    switch (severity) {
    case Severity::Info: return "info";
    case Severity::Warning: return "warning";
    case Severity::Error: return "error";
    }
    // Reached only by a value outside the enumeration.
    return "error";
}

const std::vector<Rule>& Rules() {
    return kRules;
}

// An Error fails the node, a Warning does so only when strict, and Info has no effect. A node
// without findings passes.
bool NodeReport::Passed(bool strict) const {
    return std::none_of(findings.begin(), findings.end(), [strict](const Finding& f) {
        return f.severity == Severity::Error || (strict && f.severity == Severity::Warning);
    });
}

// What is known of one sender. Nodes live in the std::map State::nodes, so a pointer or reference
// to one stays valid while others are added.
struct Check::Node {
    QByteArray address;
    std::int64_t firstHeard = 0;

    // Findings so far: how often each was seen, and how many more a rule
    // had than are kept.
    std::map<std::tuple<int, int, QString, QString>, long long> findings;
    // Counts occurrences, not distinct findings: one that was not kept cannot be recognised when
    // it comes again.
    std::map<int, long long> overflow;

    // The node scan.
    bool nodeReply = false;
    // From the latest node-scan reply that had the element; empty until then.
    QString name, uecsid;
    bool askedDirectly = false;

    // The CCM scan: two rounds over pages 1 to total, one page at a time.
    int round = 1; // 3: done
    // The page whose answer is awaited while the scan runs.
    int page = 1;
    // Requests sent for that page so far; NextPage sets it back to 0, and Tick gives up once it
    // reaches kAttempts.
    int attempts = 0;
    std::int64_t askedAt = 0;
    int total = -1; // as the first reply gave it
    // The page whose reply gave total, named when another page gives a different one.
    int totalPage = 0;
    std::map<int, QString> contents; // page: its first answer
    std::set<int> missing;           // pages that never answered in round 1
    struct Declared {
        CcmId id;
        QString level;
        bool sending = false;
    };
    // Filled from both rounds and from repeated answers; the latest entry for a CCM replaces the
    // one before.
    std::map<QString, Declared> declared;

    // DATA, by CCM.
    struct Sent {
        CcmId id;
        // Stops growing once the run holds kMaxArrivals times, while last, largest and count go
        // on.
        std::vector<std::int64_t> arrivals;
        std::int64_t last = 0;
        std::int64_t largest = 0; // the longest gap between two arrivals
        long long count = 0;
    };
    std::map<QString, Sent> sent;
    std::set<QString> sentTypes;
    std::map<QString, std::set<QString>> servers; // type: the CCMs its SERVER replies gave
    // Types whose search Tick has already repeated to this node directly, so that it does so once
    // for each type.
    std::set<QString> searchedAgain;

    // Records a finding, or counts it again when rule, severity, CCM and detail are all the same.
    // A detail that holds a changing value therefore makes a new finding each time and uses up the
    // rule's bound.
    void Add(int rule, QString ccm, QString detail, std::optional<Severity> severity = {}) {
        const Severity s = severity.value_or(kRules[static_cast<std::size_t>(rule)].severity);
        const auto key =
            std::make_tuple(rule, static_cast<int>(s), std::move(ccm), std::move(detail));
        auto found = findings.find(key);
        if (found != findings.end()) {
            ++found->second;
            return;
        }
        // Distinct findings of this rule, whatever their severity. With 12 rules of at most 8
        // findings each the map holds no more than 96 entries, so counting through it stays cheap.
        const auto kept = std::count_if(findings.begin(), findings.end(), [rule](const auto& f) {
            return std::get<0>(f.first) == rule;
        });
        if (static_cast<std::size_t>(kept) >= kMaxDetails)
            ++overflow[rule];
        else
            findings.emplace(key, 1);
    }

    // NextPage, Tick and TakeCcmScan set round to 3 when there is nothing more to ask.
    bool ScanDone() const { return round > 2; }
};

// What the nodes share, and the steps that need more than one node's data or that send requests.
struct Check::State {
    Settings settings;
    std::int64_t start = 0;
    bool scannedAgain = false;
    std::map<QByteArray, Node> nodes;
    // The exact bytes of the requests made in this run, by which Take recognises them when they
    // come back.
    std::set<QByteArray> ownRequests;
    std::map<QString, std::int64_t> searchedAt;      // type: the first search
    std::map<QString, std::set<QByteArray>> senders; // CCM: who sent it
    // Goes up whenever a node's sent gains an entry, so that the bound over all nodes needs no
    // summing.
    std::size_t ccms = 0;                            // entries of every node's sent
    std::size_t arrivals = 0;                        // times in them
    long long ignoredSenders = 0;                    // beyond kMaxNodes
    std::set<QByteArray> ignored;
    // Requests waiting for the caller. Start, Take and Tick return the list and leave it empty.
    std::vector<Request> out;

    void Send(const QByteArray& to, int port, QByteArray bytes) {
        // Has to come before the move below, which gives the bytes away.
        ownRequests.insert(bytes);
        out.push_back({to, port, std::move(bytes)});
    }
    // The node scan, the searches: to the node judged, or to everyone.
    void SendAll(int port, QByteArray bytes) { Send(settings.only, port, std::move(bytes)); }

    // Asks for the current page and restarts its wait. The count of attempts only goes up here, so
    // asking again and asking first use the same call.
    void AskPage(Node& n, std::int64_t now) {
        n.askedAt = now;
        ++n.attempts;
        Send(n.address, kScanPort, BuildCCMScanMessage(n.page));
    }

    // The next page of the CCM scan, or the next round, or the end.
    void NextPage(Node& n, std::int64_t now) {
        n.attempts = 0;
        // With a total of 3 the pages asked for are 1, 2, 3, then 1, 2, 3 again in round 2, and
        // then the scan is done. A total of 0 ends the scan at once, and of a total of 600 only
        // the first 512 pages are asked for.
        const int last = std::min(n.total, kMaxPages);
        if (n.total > 0 && n.page < last) {
            ++n.page;
        } else if (n.round == 1 && n.total > 0) {
            n.round = 2;
            n.page = 1;
        } else {
            n.round = 3;
            return;
        }
        AskPage(n, now);
    }

    void Search(const QString& type) { SendAll(kRequestPort, SearchFor(type)); }

    // Finds the sender's node or makes it. A new node is asked for page 1 of its CCM scan at once,
    // so a call can leave a request in out. Returns nullptr for a new sender once kMaxNodes nodes
    // exist.
    Node* NodeOf(const QByteArray& sender, std::int64_t now) {
        auto found = nodes.find(sender);
        if (found != nodes.end())
            return &found->second;
        if (nodes.size() >= kMaxNodes) {
            // Each sender turned away is counted once. The set is bounded too, so the count stops
            // at 4096.
            if (ignored.size() < kMaxNodes && ignored.insert(sender).second)
                ++ignoredSenders;
            return nullptr;
        }
        Node& n = nodes[sender];
        n.address = sender;
        n.firstHeard = now;
        AskPage(n, now);
        return &n;
    }

    // Checks one DATA element and books its arrival. The address is a sibling of DATA, not a
    // child, which is why root is passed as well.
    void TakeData(Node& n, const Element& e, const Element& root, std::int64_t now) {
        QString fault;
        const std::optional<CcmId> id = IdOf(e, fault);
        if (!id) {
            n.Add(kData, {}, QStringLiteral("DATA ") + fault);
            return;
        }
        const QString ccm = id->Text();
        CheckType(n, ccm, id->type);
        const Element* ip = root.Child(u"IP");
        if (!ip)
            n.Add(kIp, ccm, QStringLiteral("DATA has no <IP> element"));
        else
            CheckAddress(n, ccm, QStringLiteral("the <IP> of DATA"), ip->text.trimmed());

        auto sent = n.sent.find(ccm);
        if (sent == n.sent.end()) {
            // Over a bound the CCM has had its type and address checked, but takes no part in the
            // interval, conflict and search rules.
            if (n.sent.size() >= kMaxCcmsPerNode || ccms >= kMaxCcms)
                return;
            ++ccms;
            sent = n.sent.emplace(ccm, Node::Sent{*id, {}, 0, 0, 0}).first;
        }
        Node::Sent& s = sent->second;
        // The first arrival has no gap before it; last is still 0 then and would give a huge one.
        if (s.count > 0)
            s.largest = std::max(s.largest, now - s.last);
        // Past the bound the median is of the times kept; the largest gap
        // and the last time stay exact.
        if (arrivals < kMaxArrivals) {
            ++arrivals;
            s.arrivals.push_back(now);
        }
        s.last = now;
        ++s.count;
        n.sentTypes.insert(id->type);
        NoteSender(ccm, n.address);
        // One search for each type in the whole run, made when the first node sends it. Nodes that
        // send the type later share its time, and Tick asks those that have not answered directly.
        if (!searchedAt.contains(id->type)) {
            searchedAt[id->type] = now;
            Search(id->type);
        }
    }

    // Who sent a CCM, for conflicts; bounded with the CCMs.
    void NoteSender(const QString& ccm, const QByteArray& sender) {
        auto who = senders.find(ccm);
        if (who == senders.end()) {
            if (senders.size() >= kMaxCcms)
                return;
            who = senders.emplace(ccm, std::set<QByteArray>()).first;
        }
        // A full set means there may be more senders than it names, and JudgeConflicts says so.
        if (who->second.size() < kMaxSenders)
            who->second.insert(sender);
    }

    // Used for DATA, the CCM scan and SERVER alike, so a bad type met in several of them adds to
    // one finding's count. The length is in UTF-16 units: 19 passes, 20 does not.
    void CheckType(Node& n, const QString& ccm, const QString& type) {
        if (type.isEmpty())
            n.Add(kType, ccm, QStringLiteral("the CCM type is empty"));
        else if (type.size() > kMaxTypeLength)
            n.Add(kType, ccm,
                  QStringLiteral("type %1 is %2 characters long; at most %3")
                      .arg(Quoted(type))
                      .arg(type.size())
                      .arg(kMaxTypeLength));
    }

    void CheckAddress(Node& n, const QString& ccm, const QString& what, const QString& named) {
        if (named != QString::fromLatin1(n.address))
            n.Add(kIp, ccm,
                  QStringLiteral("%1 names %2; the datagram came from %3")
                      .arg(what, Quoted(named), QString::fromLatin1(n.address)));
    }

    void TakeNode(Node& n, const Element& e) {
        // Set even when the reply has faults: the node did answer, so Tick need not ask it
        // directly and JudgeReplies does not report a missing reply.
        n.nodeReply = true;
        static constexpr QStringView kParts[] = {u"NAME", u"VENDER", u"UECSID", u"IP", u"MAC"};
        for (const QStringView part : kParts) {
            const Element* c = e.Child(part);
            // A missing element and a blank one are the same finding.
            if (!c || c->text.trimmed().isEmpty())
                n.Add(kNode, {},
                      QStringLiteral("the node-scan reply has no %1")
                          .arg(u'<' + part.toString() + u'>'));
        }
        if (const Element* name = e.Child(u"NAME"))
            n.name = name->text.trimmed();
        if (const Element* id = e.Child(u"UECSID")) {
            n.uecsid = id->text.trimmed();
            // The length is checked first, since IsHex accepts an empty text. Only a well-formed
            // UECSID goes on to the check of its first digits, which is a Warning and fails the
            // node only when strict.
            if (n.uecsid.size() != 12 || !IsHex(n.uecsid, true))
                n.Add(kNode, {},
                      QStringLiteral("UECSID %1 is not 12 upper-case hex digits")
                          .arg(Quoted(n.uecsid)));
            else if (!n.uecsid.startsWith(u"01"))
                n.Add(kNode, {},
                      QStringLiteral("UECSID %1 does not start with 01, the version digits of "
                                     "1.00-E10")
                          .arg(n.uecsid),
                      Severity::Warning);
        }
        if (const Element* mac = e.Child(u"MAC")) {
            const QString text = mac->text.trimmed();
            // A blank MAC was reported by the loop above. Letters of either case are accepted,
            // separators are not: "00:11:22:33:44:55" has 17 characters and is reported.
            if (!text.isEmpty() && (text.size() != 12 || !IsHex(text, false)))
                n.Add(kNode, {}, QStringLiteral("MAC %1 is not 12 hex digits").arg(Quoted(text)));
        }
        if (const Element* ip = e.Child(u"IP"); ip && !ip->text.trimmed().isEmpty())
            CheckAddress(n, {}, QStringLiteral("the <IP> of the node-scan reply"),
                         ip->text.trimmed());
    }

    // Takes one reply to the CCM scan, whether it is the answer awaited or a further one. It first
    // settles which page the reply is booked under, then checks the total and the CCMs, compares
    // the content with an earlier answer of that page, and moves the scan on only for the awaited
    // answer.
    void TakeCcmScan(Node& n, const Element& root, const Element& number, std::int64_t now) {
        const bool awaited = !n.ScanDone();
        const int asked = n.page;
        const QString pageText = number.Value(u"page");
        // -1 stands for a page that is missing or not a number. It is never a key of contents, so
        // such a reply still counts as the awaited answer while the scan runs.
        const int page = IsWholeNumber(pageText) ? pageText.toInt() : -1;
        // A second answer to a page already answered (a request asked again,
        // a node that answers twice) is compared, not taken for the next page.
        const bool repeat = !awaited || (page != asked && n.contents.contains(page));
        // With page 3 asked for and page 2 already answered, a reply with page=2 is a repeat
        // booked under 2, and page 3 is still awaited. A reply with an unanswered page=7 is
        // reported, but booked under 3 as its answer.
        const int key = repeat ? page : asked;
        if (!number.Has(u"page"))
            n.Add(kCcmScan, {}, QStringLiteral("CCMNUM has no page attribute"));
        else if (!repeat && page != asked)
            n.Add(kCcmScan, {},
                  QStringLiteral("page %1 asked for; the reply gives page=%2")
                      .arg(asked)
                      .arg(Quoted(pageText)));
        const QString totalText = number.Value(u"total");
        if (!IsWholeNumber(totalText)) {
            n.Add(kCcmScan, {},
                  number.Has(u"total") ? QStringLiteral("CCMNUM has total=%1, not a whole number")
                                             .arg(Quoted(totalText))
                                       : QStringLiteral("CCMNUM has no total attribute"));
        } else if (n.total < 0) {
            // The first usable total steers the whole scan; later ones are only compared with it.
            n.total = totalText.toInt();
            n.totalPage = key;
        } else if (totalText.toInt() != n.total) {
            n.Add(kCcmScan, {},
                  QStringLiteral("page %1 gives total %2; page %3 gave %4")
                      .arg(key)
                      .arg(totalText)
                      .arg(n.totalPage)
                      .arg(n.total));
        }
        for (const Element& c : root.children) {
            if (c.name != u"CCM")
                continue;
            const QString no = c.Value(u"No");
            // After the scan is done, a reply without a usable page has a key of 0 or less, and
            // there is no number to compare No with.
            if (key > 0 && no != QString::number(key))
                n.Add(kCcmScan, {},
                      QStringLiteral("page %1 %2; its CCM has No=%3")
                          .arg(key)
                          .arg(repeat ? QStringLiteral("given") : QStringLiteral("asked for"))
                          .arg(Quoted(no)));
            QString fault;
            // In the CCM scan the type is the element's text, not an attribute.
            const auto id = IdOf(c, fault, c.text.trimmed());
            if (!id) {
                n.Add(kCcmScan, {}, QStringLiteral("the CCM of page %1 %2").arg(key).arg(fault));
                continue;
            }
            const QString ccm = id->Text();
            CheckType(n, ccm, id->type);
            const QString level = c.Value(u"LV");
            // Info only, since JudgeLevels passes over a level it has no interval for. The level
            // of a received CCM does not matter.
            if (c.Value(u"SR") == u"S" && !IntervalOf(level))
                n.Add(kInterval, ccm,
                      QStringLiteral("not judged: level %1 is not one of A_1S, A_10S, A_1M, "
                                     "S_1S, S_1M, B")
                          .arg(Quoted(level)),
                      Severity::Info);
            // At the bound new CCMs are left out, but those already listed can still change.
            if (n.declared.size() < kMaxCcmsPerNode || n.declared.contains(ccm))
                n.declared[ccm] = {*id, level, c.Value(u"SR") == u"S"};
        }
        if (key > 0) {
            const QString content = ContentOf(root);
            // emplace keeps the first answer, so later ones, those of round 2 among them, are
            // compared with that one.
            const auto [at, first] = n.contents.emplace(key, content);
            if (!first && at->second != content)
                n.Add(kCcmScan, {},
                      QStringLiteral("page %1 answered twice with different content").arg(key));
        }
        // Without this condition a duplicate would skip the page still awaited. A scan whose
        // awaited answer leaves the total unknown ends here, as there is no last page to count to.
        if (!repeat) {
            if (n.total < 0)
                n.round = 3; // no total to go on
            else
                NextPage(n, now);
        }
    }

    void TakeServer(Node& n, const Element& e, const Element& root) {
        QString fault;
        const std::optional<CcmId> id = IdOf(e, fault);
        if (!id) {
            n.Add(kSearch, {}, QStringLiteral("SERVER ") + fault);
            return;
        }
        const QString ccm = id->Text();
        CheckType(n, ccm, id->type);
        QString named = e.text.trimmed();
        // The address is SERVER's own text or, when that is blank, the IP element beside it.
        if (named.isEmpty()) {
            if (const Element* ip = root.Child(u"IP"))
                named = ip->text.trimmed();
        }
        if (named.isEmpty())
            n.Add(kIp, ccm, QStringLiteral("SERVER names no address"));
        else
            CheckAddress(n, ccm, QStringLiteral("SERVER"), named);
        // An entry for the type is what Tick and JudgeSearches take as an answer to its search;
        // the CCMs in it are compared with the DATA only at the end.
        auto given = n.servers.find(id->type);
        if (given == n.servers.end()) {
            if (n.servers.size() >= kMaxCcmsPerNode)
                return;
            given = n.servers.emplace(id->type, std::set<QString>()).first;
        }
        if (given->second.size() < kMaxCcmsPerNode)
            given->second.insert(ccm);
    }

    // At the end of the run: what a node never answered.
    void JudgeReplies(Node& n, std::int64_t ran, std::int64_t end) {
        if (!n.nodeReply) {
            // A node first heard at 9000 in a run that ends at 10000 has had 1000 ms, less than
            // kLateMs, and gets the note instead of the error.
            if (ran >= kLateMs && end - n.firstHeard >= kLateMs)
                n.Add(kNode, {}, QStringLiteral("no reply to the node scan"));
            else
                n.Add(kNode, {},
                      QStringLiteral("not judged: heard too late for its node-scan reply"),
                      Severity::Info);
        }
        // The run ended during the scan, which is no fault of the node, so this is Info. Pages
        // that stayed silent were already reported by Tick.
        if (!n.ScanDone())
            n.Add(kCcmScan, {},
                  n.total < 0 ? QStringLiteral("not judged: the CCM scan had no reply yet")
                              : QStringLiteral("not judged: the CCM scan had not finished "
                                               "(round %1, page %2 of %3)")
                                    .arg(n.round)
                                    .arg(n.page)
                                    .arg(n.total),
                  Severity::Info);
    }

    // Each sending CCM its scan lists against the DATA that came: never
    // (silent), or at intervals that do not fit its level.
    void JudgeLevels(Node& n, std::int64_t ran, std::int64_t end) {
        for (const auto& [key, declared] : n.declared) {
            if (!declared.sending)
                continue;
            const std::optional<std::int64_t> interval = IntervalOf(declared.level);
            // B levels send on change and unknown levels have no interval, so there is nothing to
            // measure.
            if (!interval || *interval == 0)
                continue;
            const auto sent = n.sent.find(key);
            // The run must cover two and a half intervals, written in whole numbers: 2500 ms for a
            // 1 s level, 25 s for 10 s and 150 s for 1 min.
            const bool longEnough = ran * 2 >= *interval * 5;
            if (!longEnough) {
                n.Add(kInterval, key,
                      QStringLiteral("not judged: level %1 needs a run of %2 s or more")
                          .arg(declared.level)
                          .arg(*interval * 5 / 2000),
                      Severity::Info);
                continue;
            }
            if (sent == n.sent.end()) {
                // A 1 min level that was never sent is not reported: the silent rule covers the 1
                // s and 10 s levels only.
                if (*interval <= 10000)
                    n.Add(kSilent, key,
                          QStringLiteral("listed as sending at %1, never sent in %2")
                              .arg(declared.level, Seconds(ran)));
                continue;
            }
            const Node::Sent& d = sent->second;
            std::vector<std::int64_t> gaps;
            for (std::size_t i = 1; i < d.arrivals.size(); ++i)
                gaps.push_back(d.arrivals[i] - d.arrivals[i - 1]);
            const std::int64_t largest =
                std::max({d.largest, d.arrivals.front() - start, end - d.last});
            // A single arrival has no gap and so no median; then only the largest silence is
            // judged, and the text shows "-".
            const std::optional<std::int64_t> median =
                gaps.empty() ? std::nullopt : std::optional(Median(gaps));
            // The median may lie between 0.75 and 1.5 intervals: for a 1 s level, 750 * 4 = 1000 *
            // 3 is the lower limit and 1500 * 2 = 1000 * 3 the upper one.
            const bool medianFits =
                !median || (*median * 4 >= *interval * 3 && *median * 2 <= *interval * 3);
            // A median that fits can hide one long pause, so a silence of more than three
            // intervals fails on its own, over 3000 ms for a 1 s level. The silence at the start
            // and at the end of the run counts as well.
            if (!medianFits || largest > *interval * 3)
                n.Add(kInterval, key,
                      QStringLiteral("median %1, largest %2; %3 is every %4")
                          .arg(median ? Seconds(*median) : QStringLiteral("-"), Seconds(largest),
                               declared.level, Seconds(*interval)));
        }
    }

    // Each CCM sent against the scan, once every page has answered.
    void JudgeUndeclared(Node& n) {
        // With a page missing, a CCM could be listed on just that page, so nothing is reported
        // then. A total of 3 needs answers for pages 1, 2 and 3 from either round.
        bool complete = n.total >= 0;
        for (int page = 1; complete && page <= std::min(n.total, kMaxPages); ++page)
            complete = n.contents.contains(page);
        if (complete && !n.contents.empty()) {
            for (const auto& [key, sent] : n.sent) {
                const auto declared = n.declared.find(key);
                if (declared == n.declared.end())
                    n.Add(kUndeclared, key, QStringLiteral("sent, but not in its CCM scan"));
                else if (!declared->second.sending)
                    n.Add(kUndeclared, key,
                          QStringLiteral("sent, but its CCM scan lists it as received (SR=\"R\")"));
            }
        }
    }

    void JudgeConflicts(Node& n) {
        for (const auto& [key, sent] : n.sent) {
            const auto found = senders.find(key);
            // One sender is this node alone. The key includes the priority, so the same CCM sent
            // elsewhere at another priority is no conflict.
            if (found == senders.end() || found->second.size() < 2)
                continue;
            const std::set<QByteArray>& who = found->second;
            QStringList others;
            for (const QByteArray& other : who) {
                if (other != n.address)
                    others << QString::fromLatin1(other);
            }
            n.Add(kConflict, key,
                  QStringLiteral("also sent by ") + others.join(QStringLiteral(", ")) +
                      (who.size() >= kMaxSenders ? QStringLiteral(" and maybe more") : QString()));
        }
    }

    // Each type sent against the SERVER replies to its searches.
    void JudgeSearches(Node& n, std::int64_t end) {
        // Only types the node itself sent are judged. TakeData adds a type here and makes sure it
        // has an entry in searchedAt in the same call, so the lookup below finds a real time.
        for (const QString& type : n.sentTypes) {
            const auto given = n.servers.find(type);
            if (given == n.servers.end()) {
                // The time of the first search counts, not that of the repeat from Tick.
                if (end - searchedAt[type] >= kLateMs)
                    n.Add(kSearch, {},
                          QStringLiteral("no SERVER reply to a search for %1").arg(Quoted(type)));
                else
                    n.Add(kSearch, {},
                          QStringLiteral("not judged: the search for %1 went out too late")
                              .arg(Quoted(type)),
                          Severity::Info);
                continue;
            }
            for (const QString& ccm : given->second) {
                // The numbers have to match too: a reply that gives X:1:1:1:2 is reported when the
                // node's DATA give only X:1:1:1:1.
                if (!n.sent.contains(ccm)) {
                    QStringList own;
                    for (const auto& [key, sent] : n.sent) {
                        if (sent.id.type == type)
                            own << key;
                    }
                    n.Add(kSearch, ccm,
                          QStringLiteral("the SERVER reply gives %1; its DATA give %2")
                              .arg(ccm, own.join(QStringLiteral(", "))));
                }
            }
        }
    }

    // Turns the counted findings into a flat list, with the number of times added to a detail seen
    // more than once.
    static NodeReport ReportOf(const Node& n) {
        NodeReport report;
        report.address = n.address;
        report.name = n.name;
        report.uecsid = n.uecsid;
        // The map is in rule order already; what went over a rule's bound
        // follows that rule's findings.
        std::vector<std::pair<int, Finding>> ordered;
        for (const auto& [key, count] : n.findings) {
            const auto& [rule, severity, ccm, detail] = key;
            Finding f;
            f.rule = QString::fromLatin1(kRules[static_cast<std::size_t>(rule)].id);
            f.severity = static_cast<Severity>(severity);
            f.ccm = ccm;
            f.detail = count > 1 ? detail + QStringLiteral(" (%1 times)").arg(count) : detail;
            ordered.emplace_back(rule, std::move(f));
        }
        for (const auto& [rule, count] : n.overflow) {
            Finding f;
            f.rule = QString::fromLatin1(kRules[static_cast<std::size_t>(rule)].id);
            f.severity = kRules[static_cast<std::size_t>(rule)].severity;
            f.detail = QStringLiteral("and %1 more findings of this rule").arg(count);
            ordered.emplace_back(rule, std::move(f));
        }
        // Stable, so findings of one rule keep the map's order and its "more findings" line,
        // appended last, stays behind them.
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [rule, f] : ordered)
            report.findings.push_back(std::move(f));
        return report;
    }

    // With no single node set, every sender is judged.
    bool Judged(const QByteArray& sender) const {
        return settings.only.isEmpty() || sender == settings.only;
    }
};

Check::Check(Settings settings) : state_(std::make_unique<State>()) {
    state_->settings = std::move(settings);
}

Check::~Check() = default;

std::vector<Request> Check::Start(std::int64_t nowMs) {
    State& s = *state_;
    // Every judgement of how long the run lasted counts from here, so Start comes before Take,
    // Tick and Finish.
    s.start = nowMs;
    s.SendAll(kScanPort, BuildNodeScanMessage());
    return std::exchange(s.out, {});
}

std::vector<Request> Check::Take(std::int64_t nowMs, const QByteArray& sender,
                                 QByteArrayView bytes) {
    State& s = *state_;
    // A copy of its own, since trailing NULs are cut off it below.
    QByteArray data = bytes.toByteArray();
    // A NUL ending the text, as C programs send strings, ends it (as the
    // window shows it); one inside it is read, and is not XML.
    while (data.endsWith('\0'))
        data.chop(1);
    // Compares the whole datagram, which is why the trailing NULs are gone by now.
    if (s.ownRequests.contains(data))
        return {}; // a request of this run, come back by broadcast
    const Document d = ReadDocument(text::DecodeCp932(data));
    if (d.root) {
        // Requests are others' questions, not a node's answers: a message
        // whose body is one (its first element, as the decoder names its kind).
        const Element* body = d.root->children.empty() ? nullptr : &d.root->children.front();
        // Comes before NodeOf, so a sender that only asks questions does not become a node to
        // judge.
        if (d.root->name == u"UECS" && body &&
            (body->name == u"NODESCAN" || body->name == u"CCMSCAN" || body->name == u"SEARCH"))
            return {};
    }
    if (!s.Judged(sender)) {
        // Others' DATA still count for conflicts with the node judged.
        if (d.root && d.root->name == u"UECS") {
            for (const Element& c : d.root->children) {
                QString fault;
                if (c.name != u"DATA")
                    continue;
                // A DATA that names no complete CCM is passed over silently, as this sender is not
                // judged.
                if (const auto id = IdOf(c, fault))
                    s.NoteSender(id->Text(), sender);
            }
        }
        return {};
    }
    // From here on the sender counts as a node, even if this datagram turns out not to be XML.
    // NodeOf may have queued a first scan request, so each return below hands out what is waiting.
    Node* n = s.NodeOf(sender, nowMs);
    if (!n)
        return std::exchange(s.out, {});
    if (!d.root) {
        n->Add(kXml, {}, QStringLiteral("not well-formed: ") + d.error);
        return std::exchange(s.out, {});
    }
    const Element& root = *d.root;
    if (root.name != u"UECS") {
        n->Add(kXml, {}, QStringLiteral("the root element is <%1>, not <UECS>").arg(root.name));
        return std::exchange(s.out, {});
    }
    // A missing ver breaks the xml rule and a different one the version rule; in both cases the
    // elements are still read.
    if (!root.Has(u"ver"))
        n->Add(kXml, {}, QStringLiteral("<UECS> has no ver attribute"));
    else if (root.Value(u"ver") != kVersion)
        n->Add(kVersionRule, {},
               QStringLiteral("ver is %1, not \"1.00-E10\"").arg(Quoted(root.Value(u"ver"))));
    // TakeCcmScan goes through all CCM elements of the datagram itself. A second CCMNUM would book
    // the same CCMs again and could move the scan on twice for one reply.
    bool scanReply = false;
    for (const Element& c : root.children) {
        if (c.name == u"DATA")
            s.TakeData(*n, c, root, nowMs);
        else if (c.name == u"NODE")
            s.TakeNode(*n, c);
        else if (c.name == u"SERVER")
            s.TakeServer(*n, c, root);
        else if (c.name == u"CCMNUM" && !scanReply) {
            scanReply = true;
            s.TakeCcmScan(*n, root, c, nowMs);
        }
    }
    return std::exchange(s.out, {});
}

// Waits end only in this call, so requests are repeated and silent pages given up no sooner than
// the caller comes back here.
std::vector<Request> Check::Tick(std::int64_t nowMs) {
    State& s = *state_;
    // Once in a run, for nodes that the first node scan did not reach.
    if (!s.scannedAgain && nowMs - s.start >= kNodeScanAgainMs) {
        s.scannedAgain = true;
        s.SendAll(kScanPort, BuildNodeScanMessage());
    }
    for (auto& [address, n] : s.nodes) {
        if (!n.ScanDone() && nowMs - n.askedAt >= kReplyWaitMs) {
            if (n.attempts < kAttempts) {
                // A page asked for at 5000 is asked for again from 6000 and given up from 7000.
                s.AskPage(n, nowMs);
            } else if (n.total < 0) {
                n.Add(kCcmScan, {},
                      QStringLiteral("no reply to the CCM scan (page 1, asked twice)"));
                // No total is known, so there are no further pages to try.
                n.round = 3;
            } else {
                // Remembered so that round 2 adds "when asked again" only for a page that did
                // answer the first time.
                if (n.round == 1)
                    n.missing.insert(n.page);
                n.Add(kCcmScan, {},
                      QStringLiteral("page %1 of %2 did not answer%3")
                          .arg(n.page)
                          .arg(n.total)
                          .arg(n.round == 2 && !n.missing.contains(n.page)
                                   ? QStringLiteral(" when asked again")
                                   : QString()));
                // A silent page does not end the scan: the next one is asked for, or the next
                // round begins.
                s.NextPage(n, nowMs);
            }
        }
        if (!n.nodeReply && !n.askedDirectly && nowMs - n.firstHeard >= kReplyWaitMs) {
            // Heard, but not (yet) in a node-scan reply: asked on its own.
            n.askedDirectly = true;
            s.Send(n.address, kScanPort, BuildNodeScanMessage());
        }
        for (const QString& type : n.sentTypes) {
            // A type first searched for at 5000 and still unanswered by this node is searched for
            // again from 7000, this time at the node's own address. For a node first heard later
            // that time may already be past, and it is asked in the next call.
            if (n.servers.contains(type) || n.searchedAgain.contains(type) ||
                nowMs - s.searchedAt[type] < 2 * kReplyWaitMs)
                continue;
            n.searchedAgain.insert(type);
            s.Send(n.address, kRequestPort, SearchFor(type));
        }
    }
    return std::exchange(s.out, {});
}

// Only judged senders count, and only those that sent something other than a request.
bool Check::HeardAny() const {
    return !state_->nodes.empty();
}

// Distinct senders that came after kMaxNodes nodes existed.
long long Check::SendersNotJudged() const {
    return state_->ignoredSenders;
}

// Meant to be called once, at the end of the run: the Judge steps add to the stored findings, so a
// second call would count the same ones again and show them as "(2 times)".
std::vector<NodeReport> Check::Finish(std::int64_t nowMs) {
    State& s = *state_;
    const std::int64_t ran = nowMs - s.start;
    std::vector<NodeReport> reports;
    for (auto& [address, n] : s.nodes) {
        s.JudgeReplies(n, ran, nowMs);
        s.JudgeLevels(n, ran, nowMs);
        s.JudgeUndeclared(n);
        s.JudgeConflicts(n);
        s.JudgeSearches(n, nowMs);
        reports.push_back(State::ReportOf(n));
    }
    std::sort(reports.begin(), reports.end(), [](const NodeReport& a, const NodeReport& b) {
        return SortKey(a.address) < SortKey(b.address);
    });
    return reports;
}

} // namespace uecs
