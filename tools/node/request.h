#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace node {

// Messages longer than this are not looked at; real ones are under 300 bytes.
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

// A DATA message: one CCM's value, and the sender's address from its <IP> element.
struct Data {
    std::string type;
    int room = 0;
    int region = 0;
    int order = 0;
    int priority = 0;
    std::string value;
    std::string ip; // empty when the message has no <IP>
};

// Why a datagram is not a message this node takes.
struct Rejected {
    std::string reason;
};

using Request = std::variant<NodeScan, CcmScan, Search, Data, Rejected>;

// Matches the three request forms and DATA:
//   <?xml ...?><UECS ver="1.00-E10"><NODESCAN/></UECS>
//   <?xml ...?><UECS ver="1.00-E10"><CCMSCAN page="N"/></UECS>
//   <?xml ...?><UECS ver="1.00-E10"><SEARCH type="T" room="r" region="g" order="o"/></UECS>
//   <?xml ...?><UECS ver="1.00-E10"><DATA type="T" room="r" region="g" order="o"
//       priority="p">20.0</DATA><IP>192.0.2.7</IP></UECS>
// The declaration is optional and whitespace between tags is allowed. NODESCAN counts
// only written exactly <NODESCAN/>, as devices look for that text; CCMSCAN and SEARCH
// may also be written <X></X>; <IP> may be left out of DATA. Anything else is Rejected.
Request ParseRequest(std::string_view bytes);

} // namespace node
