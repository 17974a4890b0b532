// Writes Windows' code page 932 as the table test's reference: what
// MultiByteToWideChar gives for every 1-byte sequence and every 2-byte sequence
// that starts with a lead byte, and what WideCharToMultiByte gives for every
// UTF-16 code unit. A Windows program of its own (no Qt); tests/text/
// cp932_reference.sh builds it with MinGW, runs it under Wine and packs its
// output into cp932_windows.bin.z.
//
// Output: little-endian 16-bit words,
//   256 words     the character of each single byte, 0xFFFD where none;
//   60 x 256      the character of each lead byte (0x81-0x9F, 0xE0-0xFC, in
//                 order) followed by each byte 0x00-0xFF, 0xFFFD where none;
//   65536         the bytes of each code unit: 0x00bb for one byte, lead << 8 |
//                 trail for two, 0xFFFF where it has no form.
//
// "No character" is the code page's default character standing in for
// something else: with no flags, MultiByteToWideChar gives the default
// Unicode character (U+30FB) for an undecodable sequence, and only 0x81 0x45
// really is that character. (MB_ERR_INVALID_CHARS is not used: Wine refuses
// 0xA0 and 0xFD-0xFF with it, which Windows decodes to U+F8F0-U+F8F3.)
// Encoding is strict: WC_NO_BEST_FIT_CHARS, so that a character without a
// form of its own is "no form" rather than a look-alike.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr UINT kCodePage = 932;

bool IsLead(int b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: cp932_windows_dump OUTPUT\n");
        return 2;
    }
    CPINFOEXW info{};
    if (!GetCPInfoExW(kCodePage, 0, &info)) {
        std::fprintf(stderr, "cp932_windows_dump: no code page 932\n");
        return 1;
    }
    const wchar_t defaultChar = info.UnicodeDefaultChar;
    char defaultBytes[4] = {};
    const int defaultLength =
        WideCharToMultiByte(kCodePage, 0, &defaultChar, 1, defaultBytes, 4, nullptr, nullptr);

    std::vector<std::uint16_t> words;
    auto decode = [&](const char* bytes, int length) -> std::uint16_t {
        wchar_t out[4];
        const int n = MultiByteToWideChar(kCodePage, 0, bytes, length, out, 4);
        if (n != 1)
            return 0xFFFD;
        const bool isDefault =
            out[0] == defaultChar &&
            !(length == defaultLength && std::equal(bytes, bytes + length, defaultBytes));
        return isDefault ? 0xFFFD : static_cast<std::uint16_t>(out[0]);
    };
    for (int b = 0; b < 256; ++b) {
        const char s[1] = {static_cast<char>(b)};
        words.push_back(decode(s, 1));
    }
    for (int lead = 0; lead < 256; ++lead) {
        if (!IsLead(lead))
            continue;
        for (int trail = 0; trail < 256; ++trail) {
            const char s[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            words.push_back(decode(s, 2));
        }
    }
    for (int c = 0; c < 65536; ++c) {
        const wchar_t unit = static_cast<wchar_t>(c);
        unsigned char out[4];
        BOOL usedDefault = FALSE;
        const int n = WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, &unit, 1,
                                          reinterpret_cast<char*>(out), 4, nullptr, &usedDefault);
        std::uint16_t w = 0xFFFF;
        if (!usedDefault && n == 1)
            w = out[0];
        else if (!usedDefault && n == 2)
            w = static_cast<std::uint16_t>(out[0] << 8 | out[1]);
        words.push_back(w);
    }

    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::fprintf(stderr, "cp932_windows_dump: cannot write %s\n", argv[1]);
        return 1;
    }
    for (std::uint16_t w : words) {
        const unsigned char le[2] = {static_cast<unsigned char>(w & 0xFF),
                                     static_cast<unsigned char>(w >> 8)};
        std::fwrite(le, 1, 2, f);
    }
    return std::fclose(f) == 0 ? 0 : 1;
}
