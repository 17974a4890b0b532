#include "receive/receivelog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each test runs with the current directory in a folder of its own.
class ReceiveLog : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        previous_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    }
    void TearDown() override { QDir::setCurrent(previous_); }
    static QByteArray Contents() {
        QFile f(QStringLiteral("receive.txt"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QTemporaryDir dir_;
    QString previous_;
};

TEST(FormatRecord, FieldsTabsAndLineEnd) {
    EXPECT_EQ(receive::FormatRecord("2026/12/21 08:05:09\t", "10.0.0.5", 16520, "a\tb"),
              QByteArray("2026/12/21 08:05:09\t10.0.0.5\t16520\ta\tb\r\n"));
    EXPECT_EQ(receive::FormatRecord("2026/12/21 08:05:09\t", "10.0.0.5", 16521, ""),
              QByteArray("2026/12/21 08:05:09\t10.0.0.5\t16521\t\r\n"));
}

TEST_F(ReceiveLog, CreatesThenAppendsTheDatagramsOwnBytes) {
    receive::WriteReceiveLog("2026/12/21 08:05:09\t", "10.0.0.5", 16520, "\x89\xb7\x93\x78");
    receive::WriteReceiveLog("2026/12/21 08:05:09\t", "10.0.0.6", 16529, "");
    EXPECT_EQ(Contents(), QByteArray("2026/12/21 08:05:09\t10.0.0.5\t16520\t\x89\xb7\x93\x78\r\n"
                                     "2026/12/21 08:05:09\t10.0.0.6\t16529\t\r\n"));
}

TEST_F(ReceiveLog, UnwritableFileLosesTheRecordAndTheNextOneIsWritten) {
    if (::geteuid() == 0) {
        // root writes read-only files anyway; the directory case below still holds.
    } else {
        receive::WriteReceiveLog("t\t", "a", 16520, "first");
        ASSERT_EQ(::chmod("receive.txt", 0444), 0);
        receive::WriteReceiveLog("t\t", "a", 16520, "lost");
        ASSERT_EQ(::chmod("receive.txt", 0644), 0);
        receive::WriteReceiveLog("t\t", "a", 16520, "second");
        EXPECT_EQ(Contents(), QByteArray("t\ta\t16520\tfirst\r\nt\ta\t16520\tsecond\r\n"));
        ASSERT_TRUE(QFile::remove(QStringLiteral("receive.txt")));
    }
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("receive.txt")));
    receive::WriteReceiveLog("t\t", "a", 16520, "lost");
    ASSERT_TRUE(QDir().rmdir(QStringLiteral("receive.txt")));
    receive::WriteReceiveLog("t\t", "a", 16520, "again");
    EXPECT_EQ(Contents(), QByteArray("t\ta\t16520\tagain\r\n"));
}

} // namespace
