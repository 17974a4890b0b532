/*
 * Builds each outgoing UECS message by joining fixed text held in constants around at most one
 * caller-supplied field, with no state kept between calls.
 */
#include "uecs/messages.h"

namespace uecs {
namespace {

// Each message as the text before its one field and the text after it.
constexpr char kDataBefore[] =
    "<?xml version=\"1.0\"?><UECS ver=\"1.00-E10\"><DATA type=\"InAirTemp\" "
    "room=\"0\" region=\"0\" order=\"0\" priority=\"30\">20.0</DATA><IP>";
constexpr char kDataAfter[] = "</IP></UECS>";
constexpr char kNodeScan[] = "<?xml version=\"1.0\"?><UECS ver=\"1.00-E10\"><NODESCAN/></UECS>";
constexpr char kCcmScan[] = "<?xml version=\"1.0\"?><UECS ver=\"1.00-E10\"><CCMSCAN/></UECS>";
constexpr char kCcmScanBefore[] = "<?xml version=\"1.0\"?><UECS ver=\"1.00-E10\"><CCMSCAN page=\"";
constexpr char kCcmScanAfter[] = "\"/></UECS>";
constexpr char kSearchBefore[] = "<?xml version=\"1.0\"?><UECS ver=\"1.00-E10\"><SEARCH type=\"";
constexpr char kSearchAfter[] = "\" room=\"0\" region=\"0\" order=\"0\"/></UECS>";

// Checked at compile time, so an edit that changes a template's length fails to build; the - 1
// leaves out the literal's terminating NUL, which is not sent.
static_assert(sizeof kDataBefore - 1 == 124 && sizeof kDataAfter - 1 == 12);
static_assert(sizeof kNodeScan - 1 == 60 && sizeof kCcmScan - 1 == 59);
static_assert(sizeof kCcmScanBefore - 1 == 57 && sizeof kCcmScanAfter - 1 == 10);
static_assert(sizeof kSearchBefore - 1 == 56 && sizeof kSearchAfter - 1 == 40);

// Reserves the exact total first, so the three appends need no regrowth: 124 + 9 + 12 = 145 bytes
// for a nine-character address.
QByteArray Join(QByteArrayView before, QByteArrayView field, QByteArrayView after) {
    QByteArray out;
    out.reserve(before.size() + field.size() + after.size());
    out.append(before).append(field).append(after);
    return out;
}

} // namespace

QByteArray BuildDataMessage(QByteArrayView address) {
    return Join(kDataBefore, address, kDataAfter);
}

QByteArray BuildNodeScanMessage() {
    return QByteArray(kNodeScan);
}

QByteArray BuildCCMScanMessage(int page) {
    // Zero selects the form without a page attribute; any other value, negative ones included, is
    // written out in decimal.
    if (page == 0)
        return QByteArray(kCcmScan);
    // The temporary from number() outlives the call, and Join copies its bytes.
    return Join(kCcmScanBefore, QByteArray::number(page), kCcmScanAfter);
}

QByteArray BuildSearchMessage(QByteArrayView ccmType) {
    return Join(kSearchBefore, ccmType, kSearchAfter);
}

} // namespace uecs
