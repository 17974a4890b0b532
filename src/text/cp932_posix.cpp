/*
 * Converts single CP932 sequences to UTF-16 units and back through iconv, with one descriptor for
 * each direction held for the object's lifetime. Decode and Encode share one helper and accept
 * only a result that is exactly one unit, or one or two bytes.
 */
#include "text/cp932_host.h"

#include <iconv.h>

namespace text {
namespace {

const iconv_t kClosed = reinterpret_cast<iconv_t>(-1);

// Converts one short sequence; false where iconv has no result for all of it.
bool Convert(iconv_t cd, const void* from, size_t fromSize, void* to, size_t& toSize) {
    // A converter that could not be opened thus converts nothing, and the callers give U+FFFD or
    // 0.
    if (cd == kClosed)
        return false;
    // Puts the descriptor back in its initial state, so that a sequence that failed before leaves
    // nothing behind for this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = static_cast<char*>(const_cast<void*>(from));
    size_t inLeft = fromSize;
    char* out = static_cast<char*>(to);
    size_t outLeft = toSize;
    if (iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1) || inLeft != 0)
        return false;
    toSize -= outLeft;
    return true;
}

} // namespace

struct HostCp932::State {
    iconv_t decoder = iconv_open("UTF-16LE", "CP932");
    iconv_t encoder = iconv_open("CP932", "UTF-16LE");
};

HostCp932::HostCp932() : state_(std::make_unique<State>()) {}

HostCp932::~HostCp932() {
    if (state_->decoder != kClosed)
        iconv_close(state_->decoder);
    if (state_->encoder != kClosed)
        iconv_close(state_->encoder);
}

char16_t HostCp932::Decode(const unsigned char* bytes, int length) const {
    unsigned char out[8];
    size_t size = sizeof out;
    if (!Convert(state_->decoder, bytes, static_cast<size_t>(length), out, size) || size != 2)
        return u'\uFFFD';
    // UTF-16LE has the low byte first: 0x42 0x30 gives U+3042.
    return static_cast<char16_t>(out[0] | out[1] << 8);
}

std::uint16_t HostCp932::Encode(char16_t unit) const {
    const unsigned char in[2] = {static_cast<unsigned char>(unit & 0xFF),
                                 static_cast<unsigned char>(unit >> 8)};
    unsigned char out[8];
    size_t size = sizeof out;
    if (!Convert(state_->encoder, in, sizeof in, out, size))
        return 0;
    if (size == 1)
        return out[0];
    if (size == 2)
        return static_cast<std::uint16_t>(out[0] << 8 | out[1]);
    return 0;
}

} // namespace text
