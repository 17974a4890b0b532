#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace node {

// Requests longer than this are not looked at; real ones are under 200 bytes.
inline constexpr std::size_t kMaxRequestSize = 1024;

struct NodeScan {};

struct CcmScan {
    long page = 1; // 1 when the request has no page attribute
};

// 0 in room, region or order means any.
struct Search {
    std::string type;
    int room = 0;
    int region = 0;
    int order = 0;
};

// Why a datagram is not a request this node answers.
struct Rejected {
    std::string reason;
};

using Request = std::variant<NodeScan, CcmScan, Search, Rejected>;

// Matches the three request forms:
//   <?xml ...?><UECS ver="1.00-E10"><NODESCAN/></UECS>
//   <?xml ...?><UECS ver="1.00-E10"><CCMSCAN page="N"/></UECS>
//   <?xml ...?><UECS ver="1.00-E10"><SEARCH type="T" room="r" region="g" order="o"/></UECS>
// The declaration is optional, whitespace between tags is allowed and an empty element
// may also be written <X></X>. Anything else is Rejected.
Request ParseRequest(std::string_view bytes);

} // namespace node
