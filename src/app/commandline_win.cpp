#include "app/commandline.h"

#include <windows.h>

#include <algorithm>
#include <string>

namespace app {
namespace {

// A standard handle the program was given (a console, or the file or pipe
// it was redirected to), or nullptr: a program of the window subsystem
// started from a console is given none.
HANDLE Given(DWORD which) {
    const HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE || GetFileType(h) == FILE_TYPE_UNKNOWN)
        return nullptr;
    return h;
}

bool WriteAll(HANDLE h, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1 << 20));
        if (!WriteFile(h, text.data() + done, chunk, &n, nullptr))
            return false;
        done += n;
    }
    return true;
}

// The system's words for an error code, without the final period and line
// break.
std::string SystemText(DWORD code) {
    char* buffer = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string text = n ? std::string(buffer, n) : "error " + std::to_string(code);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
    return text;
}

} // namespace

int PrintInfo(const std::string& text) {
    HANDLE out = Given(STD_OUTPUT_HANDLE);
    HANDLE err = Given(STD_ERROR_HANDLE);
    // Started from a console without a redirection: the console of the
    // program that started it (cmd.exe, PowerShell), when there is one.
    if ((!out || !err) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        const HANDLE console =
            CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (console != INVALID_HANDLE_VALUE) {
            out = out ? out : console;
            err = err ? err : console;
        }
    }
    if (!out)
        return 0; // started from no console: nowhere to show it
    // Windows' own line breaks.
    std::string windows;
    for (const char c : text) {
        if (c == '\n')
            windows += '\r';
        windows += c;
    }
    if (WriteAll(out, windows))
        return 0;
    const DWORD code = GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA)
        return 0;
    if (err) {
        const std::string line = "tolvane: standard output: " + SystemText(code) + "\r\n";
        DWORD n = 0;
        WriteFile(err, line.data(), static_cast<DWORD>(line.size()), &n, nullptr);
    }
    return 1;
}

} // namespace app
