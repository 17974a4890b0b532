/*
 * Turns one datagram into a typed Request, or into a Rejected carrying the reason, by reading a
 * small fixed subset of XML strictly from left to right. ParseRequest checks size and bytes, then
 * moves one Reader through the declaration, the UECS start tag and the child's start tag. For DATA
 * the same Reader goes on to ReadData, which consumes the rest; for the other requests
 * ParseRequest consumes the rest itself and FromTag then works from the child tag alone. Tags and
 * attributes are views into the datagram, so text that outlives the call is copied into the
 * strings of the result.
 */
#include "request.h"

#include "messages.h"

#include "options.h"

#include <charconv>
#include <initializer_list>
#include <optional>
#include <vector>

namespace node {

namespace {

struct Attribute {
    std::string_view name;
    std::string_view value;
};

struct Tag {
    std::string_view name;
    std::vector<Attribute> attributes;
    bool selfClosing = false;
    // Holds for the whitespace just before the closing > or />, not for whitespace between
    // attributes. ParseRequest needs it to tell <NODESCAN /> from <NODESCAN/>.
    bool blankBeforeEnd = false; // <X /> or <X a="1" >

    // The pointer goes into the vector, so adding an attribute can invalidate it. StartTag refuses
    // duplicate names, so the first match is the only one.
    const Attribute* Find(std::string_view key) const {
        for (const Attribute& a : attributes) {
            if (a.name == key)
                return &a;
        }
        return nullptr;
    }
};

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == ':';
}

// A cursor over the text that never moves backwards; pos_ stays at or below the text's size, which
// substr relies on. A failed Eat leaves it in place, but a failed larger step may stop midway, so
// callers give up on the message instead of trying another form.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool AtEnd() const { return pos_ == text_.size(); }

    void SkipSpace() {
        while (pos_ < text_.size() && IsSpace(text_[pos_]))
            ++pos_;
    }

    bool Eat(std::string_view literal) {
        if (text_.substr(pos_).starts_with(literal)) {
            pos_ += literal.size();
            return true;
        }
        return false;
    }

    // A missing declaration counts as success. What stands between <?xml and ?> is not examined,
    // except that a '<' there fails, so the search for ?> cannot run on into later elements.
    bool SkipDeclaration() {
        if (!Eat("<?xml"))
            return true;
        const std::size_t end = text_.find("?>", pos_);
        if (end == text_.npos || text_.substr(pos_, end - pos_).find('<') != text_.npos)
            return false;
        pos_ = end + 2;
        return true;
    }

    std::string_view Name() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && IsNameChar(text_[pos_]))
            ++pos_;
        return text_.substr(start, pos_ - start);
    }

    // <NAME attr="v" ...> or <NAME .../>; values take no entities and no '<'.
    std::optional<Tag> StartTag() {
        if (!Eat("<"))
            return std::nullopt;
        Tag tag;
        tag.name = Name();
        if (tag.name.empty())
            return std::nullopt;
        while (true) {
            const std::size_t before = pos_;
            SkipSpace();
            // Set anew each round, so the round that meets the end of the tag decides: in <X a="1"
            // > the first round reads a, the second skips the blank and leaves this true.
            tag.blankBeforeEnd = pos_ != before;
            if (Eat("/>")) {
                tag.selfClosing = true;
                return tag;
            }
            if (Eat(">"))
                return tag;
            // No whitespace was skipped and the tag did not end, so a="1"b="2" stops here at b.
            if (pos_ == before) // attributes need whitespace before them
                return std::nullopt;
            Attribute attribute;
            attribute.name = Name();
            if (attribute.name.empty() || tag.Find(attribute.name))
                return std::nullopt;
            SkipSpace();
            if (!Eat("="))
                return std::nullopt;
            SkipSpace();
            if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\''))
                return std::nullopt;
            // The value ends at the same kind of quote that opened it, so a="it's" holds an
            // apostrophe.
            const char quote = text_[pos_++];
            const std::size_t end = text_.find(quote, pos_);
            if (end == text_.npos)
                return std::nullopt;
            attribute.value = text_.substr(pos_, end - pos_);
            if (attribute.value.find_first_of("<&") != attribute.value.npos)
                return std::nullopt;
            pos_ = end + 1;
            tag.attributes.push_back(attribute);
        }
    }

    // Element text up to the next '<', without the whitespace around it; no entities.
    std::optional<std::string_view> Text() {
        const std::size_t end = text_.find('<', pos_);
        if (end == text_.npos)
            return std::nullopt;
        std::string_view text = text_.substr(pos_, end - pos_);
        // Stops on the '<' itself, which EndTag needs to see. Empty text is returned as an empty
        // view, not as a failure.
        pos_ = end;
        while (!text.empty() && IsSpace(text.front()))
            text.remove_prefix(1);
        while (!text.empty() && IsSpace(text.back()))
            text.remove_suffix(1);
        if (text.find('&') != text.npos)
            return std::nullopt;
        return text;
    }

    // After a start tag that was not self-closing: only whitespace, then </NAME>.
    bool EndTag(std::string_view name) {
        SkipSpace();
        // Eat(name) matches only a prefix, but > must follow after optional whitespace, so
        // </DATAX> does not close DATA.
        if (!Eat("</") || !Eat(name))
            return false;
        SkipSpace();
        return Eat(">");
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Accepts digits only, so signs and blanks fail while leading zeros pass: "007" gives 7. Nine
// digits reach at most 999999999, which fits even a 32-bit long, so the from_chars result needs no
// check.
std::optional<long> Number(std::string_view text, long low, long high) {
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    long value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

struct NumberField {
    std::string_view name;
    long high;
    // Refers to the caller's variable, which must outlive the ReadNumbers call. Fields before a
    // bad one have already been written by then; the callers drop the whole message in that case.
    int& out;
};

// Reads each field from its attribute (0 to high); gives the name of the first one
// missing or bad, or nothing when all are good.
std::string_view ReadNumbers(const Tag& tag, std::initializer_list<NumberField> fields) {
    for (const NumberField& f : fields) {
        const Attribute* a = tag.Find(f.name);
        const auto number = a ? Number(a->value, 0, f.high) : std::nullopt;
        if (!number)
            return f.name;
        f.out = static_cast<int>(*number);
    }
    return {};
}

Request Reject(std::string reason) {
    return Rejected{std::move(reason)};
}

// The tag is one of NODESCAN, CCMSCAN, SEARCH.
Request FromTag(const Tag& tag) {
    if (tag.name == "CCMSCAN") {
        const Attribute* page = tag.Find("page");
        if (!page)
            return CcmScan{};
        // Page 0 is rejected here; only a missing attribute falls back to page 1.
        const auto number = Number(page->value, 1, 999'999'999);
        if (!number)
            return Reject("bad page number \"" + std::string(page->value) + "\"");
        return CcmScan{*number};
    }
    if (tag.name == "SEARCH") {
        Search search;
        const Attribute* type = tag.Find("type");
        if (!type || type->value.empty())
            return Reject("SEARCH without a type");
        search.type = type->value;
        // A search for any room must say room="0"; leaving the attribute out is an error, not a
        // wildcard.
        const std::string_view bad = ReadNumbers(tag, {{"room", 127, search.room},
                                                       {"region", 127, search.region},
                                                       {"order", 30000, search.order}});
        if (!bad.empty())
            return Reject("SEARCH with a missing or bad " + std::string(bad));
        return search;
    }
    return NodeScan{};
}

// After <DATA ...>: the value, </DATA>, an optional <IP>...</IP>, then </UECS>.
Request ReadData(const Tag& tag, Reader& reader) {
    if (tag.selfClosing)
        return Reject("<DATA/> without a value");
    Data data;
    const Attribute* type = tag.Find("type");
    if (!type || type->value.empty())
        return Reject("DATA without a type");
    data.type = type->value;
    const std::string_view bad = ReadNumbers(tag, {{"room", 127, data.room},
                                                   {"region", 127, data.region},
                                                   {"order", 30000, data.order},
                                                   {"priority", 30, data.priority}});
    if (!bad.empty())
        return Reject("DATA with a missing or bad " + std::string(bad));
    const auto value = reader.Text();
    if (!value || !DecimalsOf(*value))
        return Reject("DATA value is not a number");
    // Kept as text, so the sender's number of decimals survives: "20.0" does not become "20".
    data.value = *value;
    if (!reader.EndTag("DATA"))
        return Reject("<DATA> is not closed");
    reader.SkipSpace();
    // Matches only the bare tag. Any other element, even <IP >, is left unread and makes the
    // EndTag("UECS") below fail.
    if (reader.Eat("<IP>")) {
        const auto ip = reader.Text();
        if (!ip || !IsIpv4(*ip) || !reader.EndTag("IP"))
            return Reject("<IP> does not hold one IPv4 address");
        data.ip = *ip;
    }
    if (!reader.EndTag("UECS"))
        return Reject("more than DATA and IP inside <UECS> or no </UECS>");
    reader.SkipSpace();
    if (!reader.AtEnd())
        return Reject("bytes after </UECS>");
    return data;
}

} // namespace

Request ParseRequest(std::string_view bytes) {
    if (bytes.empty())
        return Reject("empty datagram");
    if (bytes.size() > kMaxRequestSize)
        return Reject("over-long (" + std::to_string(bytes.size()) + " bytes)");
    for (const char c : bytes) {
        // Plain char may be signed; without the cast, bytes from 0x80 up, as in UTF-8 text, could
        // compare below 0x20 and be rejected. NUL is refused too, even as a trailing terminator.
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && !IsSpace(c)) || u == 0x7f)
            return Reject("control bytes in the datagram");
    }

    Reader reader(bytes);
    reader.SkipSpace();
    if (!reader.SkipDeclaration())
        return Reject("broken XML declaration");
    reader.SkipSpace();
    const auto root = reader.StartTag();
    if (!root || root->name != "UECS" || root->selfClosing)
        return Reject("no <UECS> element");
    const Attribute* ver = root->Find("ver");
    if (!ver || ver->value != kVersion)
        return Reject("UECS ver is not " + std::string(kVersion));
    reader.SkipSpace();
    const auto child = reader.StartTag();
    if (!child)
        return Reject("no element inside <UECS>");
    // Branches off before the closing checks below, which expect an empty child, whereas DATA
    // holds a value and may be followed by IP.
    if (child->name == "DATA")
        return ReadData(*child, reader);
    if (child->name != "NODESCAN" && child->name != "CCMSCAN" && child->name != "SEARCH")
        return Reject("not a request: <" + std::string(child->name) + ">");
    if (child->name == "NODESCAN" &&
        (!child->selfClosing || child->blankBeforeEnd || !child->attributes.empty()))
        return Reject("NODESCAN not written <NODESCAN/>");
    // A self-closing child has no end tag to read; otherwise only whitespace may stand before it,
    // so <CCMSCAN></CCMSCAN> passes and <CCMSCAN>1</CCMSCAN> does not.
    if (!child->selfClosing && !reader.EndTag(child->name))
        return Reject("<" + std::string(child->name) + "> is not empty or not closed");
    if (!reader.EndTag("UECS"))
        return Reject("more than one element inside <UECS> or no </UECS>");
    reader.SkipSpace();
    if (!reader.AtEnd())
        return Reject("bytes after </UECS>");
    // Reached only once the whole message is well formed, so a bad page or room is reported after
    // any structural error.
    return FromTag(*child);
}

} // namespace node
