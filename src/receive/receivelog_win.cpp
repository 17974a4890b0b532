// The receive log's file calls on Windows. The file is opened shared (others
// may read, write, rename or delete it meanwhile) and every write goes to the
// end of the file as it is then, as "a" of the run-time library and O_APPEND
// do. A write cut short (a full disk, a quota) keeps the records it holds
// whole and takes the torn one back. Windows has no FIFO in the file system:
// a device name (NUL, CON, COM1) takes the bytes or loses them; nothing waits
// for a reader.
#include "receive/receivelog.h"

#include <windows.h>

namespace receive {
namespace {

void AppendToFile(HANDLE file, QByteArrayView records, const std::vector<qsizetype>& ends) {
    // Offset all ones: to the end of the file, whatever others appended.
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFF;
    at.OffsetHigh = 0xFFFFFFFF;
    DWORD n = 0;
    const BOOL ok = WriteFile(file, records.data(), static_cast<DWORD>(records.size()), &n, &at);
    if ((ok && n == records.size()) || n == 0)
        return;
    qsizetype whole = 0;
    for (qsizetype end : ends) {
        if (end > static_cast<qsizetype>(n))
            break;
        whole = end;
    }
    // The file pointer is where this write ended. Only a file that ends there
    // is cut back: if another program has appended after it meanwhile, the
    // torn part stays rather than cutting the other program's bytes.
    LARGE_INTEGER after{};
    LARGE_INTEGER size{};
    const LARGE_INTEGER none{};
    if (!SetFilePointerEx(file, none, &after, FILE_CURRENT) || !GetFileSizeEx(file, &size) ||
        size.QuadPart != after.QuadPart)
        return;
    LARGE_INTEGER back{};
    back.QuadPart = after.QuadPart - (static_cast<LONGLONG>(n) - whole);
    // A take-back that fails leaves nothing more to do: the record is lost either way.
    if (SetFilePointerEx(file, back, nullptr, FILE_BEGIN))
        SetEndOfFile(file);
}

} // namespace

void AppendRecords(const char* path, QByteArrayView records, const std::vector<qsizetype>& ends,
                   PipeBacklog& backlog) {
    // No pipe owes anything here: nothing is ever left for a later slice.
    backlog.Clear();
    if (ends.empty())
        return;
    // The name is the program's own ASCII "receive.txt" (or a test's path),
    // in the system's code page. A link is followed.
    const HANDLE file =
        CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return; // read-only, a folder, no right to write here: the records are lost
    if (GetFileType(file) == FILE_TYPE_DISK) {
        AppendToFile(file, records, ends);
    } else {
        DWORD n = 0;
        WriteFile(file, records.data(), static_cast<DWORD>(records.size()), &n, nullptr);
    }
    CloseHandle(file);
}

void FinishTornRecord(const char*, PipeBacklog& backlog, int) {
    backlog.Clear(); // nothing is ever begun and left for later here
}

} // namespace receive
