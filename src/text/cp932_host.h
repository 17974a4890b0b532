#pragma once

#include <cstdint>
#include <memory>

// The host system's own CP932 converter: glibc iconv on POSIX systems,
// MultiByteToWideChar/WideCharToMultiByte on Windows. The codec asks it once,
// one sequence at a time, to fill its tables; the rules for what does not
// convert are the codec's, not the host's.
namespace text {

class HostCp932 {
public:
    HostCp932();
    ~HostCp932();
    HostCp932(const HostCp932&) = delete;
    HostCp932& operator=(const HostCp932&) = delete;

    // The character of one sequence (one byte, or a lead byte and the byte
    // after it), or U+FFFD where the host has none for it.
    char16_t Decode(const unsigned char* bytes, int length) const;

    // The bytes of one UTF-16 code unit, 0x00bb for one byte and lead << 8 |
    // trail for two, or 0 where the host has no form for it.
    std::uint16_t Encode(char16_t unit) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace text
