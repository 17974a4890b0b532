// The receive log's Windows file calls: the records' own bytes (no text-mode
// CR LF doubling), appends after what others wrote through handles of their
// own, and records lost without a word where the file cannot be opened.
#include "receive/receivelog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <windows.h>

namespace {

// Gives each test its own empty folder as the current directory, since receive.txt is reached by
// that relative name.
class ReceiveLogWin : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        previous_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    }
    // Runs before the members are destroyed: Windows does not delete a folder that is a process's
    // current directory, so it has to be left before dir_ removes it.
    void TearDown() override { QDir::setCurrent(previous_); }
    // Reads without QIODevice::Text, so CR LF reaches the comparison unchanged; the marker tells a
    // missing file from an empty one.
    static QByteArray Contents() {
        QFile f(QStringLiteral("receive.txt"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QTemporaryDir dir_;
    QString previous_;
};

TEST_F(ReceiveLogWin, RecordsKeepTheirOwnBytesAndLineEnds) {
    // The text brings its own LF and the record still gets CR LF after it, so the expected bytes
    // are \n\r\n; text mode would make them \r\n\r\r\n.
    receive::WriteReceiveLog("2026/12/21 08:05:09\t", "10.0.0.5", 16520, "\x89\xb7\x93\x78\n");
    receive::ReceiveLogBuffer slice;
    slice.Add("2026/12/21 08:05:09\t", "10.0.0.6", 16529, "");
    slice.Add("2026/12/21 08:05:10\t", "10.0.0.7", 16521, "a\tb");
    // slice is still alive when the file is read, so Flush itself has to have written both
    // records.
    slice.Flush();
    EXPECT_EQ(Contents(), QByteArray("2026/12/21 08:05:09\t10.0.0.5\t16520\t\x89\xb7\x93\x78\n\r\n"
                                     "2026/12/21 08:05:09\t10.0.0.6\t16529\t\r\n"
                                     "2026/12/21 08:05:10\t10.0.0.7\t16521\ta\tb\r\n"));
}

TEST_F(ReceiveLogWin, AppendsAfterAnotherWriterWhileItHoldsTheFileOpen) {
    receive::WriteReceiveLog("t\t", "a", 16520, "first");
    // Another program holds the file open and writes at the start of it.
    const HANDLE other = CreateFileW(L"receive.txt", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    // The first record is 17 bytes long, so these 7 go to offsets 17 to 23 and the second record
    // has to start at 24.
    ASSERT_TRUE(SetFilePointer(other, 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER);
    ASSERT_TRUE(WriteFile(other, "other\r\n", 7, &n, nullptr));
    // other is still open for reading and writing, so the log's own open succeeds only if it
    // shares both.
    receive::WriteReceiveLog("t\t", "a", 16520, "second");
    CloseHandle(other);
    EXPECT_EQ(Contents(), QByteArray("t\ta\t16520\tfirst\r\nother\r\nt\ta\t16520\tsecond\r\n"));
}

TEST_F(ReceiveLogWin, UnopenableFileLosesTheRecordAndTheNextOneIsWritten) {
    struct Case {
        const char* what;
        bool (*block)();
        bool (*unblock)();
        const char* kept; // what receive.txt holds at the end
    };
    // The attribute leaves the contents alone, so the first record survives; putting a folder
    // there deletes the file, so only the second remains.
    const Case cases[] = {
        {"a read-only file",
         [] { return SetFileAttributesW(L"receive.txt", FILE_ATTRIBUTE_READONLY) != 0; },
         [] { return SetFileAttributesW(L"receive.txt", FILE_ATTRIBUTE_NORMAL) != 0; },
         "t\ta\t16520\tfirst\r\nt\ta\t16520\tsecond\r\n"},
        {"a folder in its place",
         [] { return DeleteFileW(L"receive.txt") && CreateDirectoryW(L"receive.txt", nullptr); },
         [] { return RemoveDirectoryW(L"receive.txt") != 0; }, "t\ta\t16520\tsecond\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        receive::WriteReceiveLog("t\t", "a", 16520, "first");
        ASSERT_TRUE(c.block());
        receive::WriteReceiveLog("t\t", "a", 16520, "lost");
        ASSERT_TRUE(c.unblock());
        receive::WriteReceiveLog("t\t", "a", 16520, "second");
        EXPECT_EQ(Contents(), QByteArray(c.kept));
        DeleteFileW(L"receive.txt");
    }
}

} // namespace
