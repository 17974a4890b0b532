#include "text/cp932_host.h"

#include <windows.h>

namespace text {
namespace {

constexpr UINT kCodePage = 932;

} // namespace

// No flags on decoding: with MB_ERR_INVALID_CHARS Wine refuses the single bytes
// 0xA0 and 0xFD-0xFF, which Windows decodes to U+F8F0-U+F8F3. Without it an
// undecodable sequence comes back as the code page's default character, which
// only its own bytes really are.
struct HostCp932::State {
    wchar_t defaultChar = 0;
    char defaultBytes[2] = {};
    int defaultLength = 0;
};

HostCp932::HostCp932() : state_(std::make_unique<State>()) {
    CPINFOEXW info{};
    if (!GetCPInfoExW(kCodePage, 0, &info))
        return;
    state_->defaultChar = info.UnicodeDefaultChar;
    state_->defaultLength = WideCharToMultiByte(kCodePage, 0, &state_->defaultChar, 1,
                                                state_->defaultBytes, 2, nullptr, nullptr);
}

HostCp932::~HostCp932() = default;

char16_t HostCp932::Decode(const unsigned char* bytes, int length) const {
    const char* in = reinterpret_cast<const char*>(bytes);
    wchar_t out[4];
    if (MultiByteToWideChar(kCodePage, 0, in, length, out, 4) != 1)
        return u'\uFFFD';
    if (out[0] == state_->defaultChar) {
        const bool own = length == state_->defaultLength &&
                         (length < 1 || in[0] == state_->defaultBytes[0]) &&
                         (length < 2 || in[1] == state_->defaultBytes[1]);
        if (!own)
            return u'\uFFFD';
    }
    return static_cast<char16_t>(out[0]);
}

// Strict: WC_NO_BEST_FIT_CHARS, so a character without a form of its own is
// "no form" rather than a look-alike (U+00A5 is not turned into 0x5C).
std::uint16_t HostCp932::Encode(char16_t unit) const {
    const wchar_t in = static_cast<wchar_t>(unit);
    unsigned char out[4];
    BOOL usedDefault = FALSE;
    const int n = WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, &in, 1,
                                      reinterpret_cast<char*>(out), 4, nullptr, &usedDefault);
    if (usedDefault)
        return 0;
    if (n == 1)
        return out[0];
    if (n == 2)
        return static_cast<std::uint16_t>(out[0] << 8 | out[1]);
    return 0;
}

} // namespace text
