#pragma once

#include "uecs/check.h"

#include <QByteArray>

#include <vector>

// The three forms of tolvane-cli check's report.
namespace cli {

struct CheckTotals {
    int nodes = 0, passed = 0, failed = 0, errors = 0, warnings = 0;
};

// strict: warnings count as errors.
CheckTotals TotalsOf(const std::vector<uecs::NodeReport>& reports, bool strict);

// By node: a line naming it, one indented line per finding, whether it passed;
// then how many were checked and passed.
// Example:
//   node 192.0.2.2 tolvane-node UECSID 010000000001
//     error    interval  InAirTemp:1:1:1:29  median 3.00 s, largest 3.00 s; A_1S_0 is every 1 s
//     failed
//   checked 1 node: 0 passed, 1 failed (1 error, 0 warnings)
QByteArray TextReport(const std::vector<uecs::NodeReport>& reports, bool strict);

// One JSON object a line per finding (node, name, rule, severity, ccm where
// there is one, detail), and last {"summary":{...}} with the totals.
QByteArray JsonReport(const std::vector<uecs::NodeReport>& reports, bool strict);

// JUnit XML: one testsuite per node, named by its address and name, one
// testcase per rule, a failure for each error (and warning when strict);
// the other findings as the testcase's system-out.
QByteArray JunitReport(const std::vector<uecs::NodeReport>& reports, bool strict);

} // namespace cli
