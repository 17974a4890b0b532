#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

// Where tolvane-cli's lines go: standard output, or a file it appends to and
// can reopen (after logrotate has moved it away).
namespace cli {

class Output {
public:
    enum class Result { Written, Closed, Failed };

    // path empty: standard output. False with error() set when the file
    // cannot be opened.
    bool Open(const QString& path);
    // Lines are held until Flush, which writes them with one call.
    void Add(QByteArrayView line) { pending_ += line; }
    // Closed: standard output is gone (a reader that ended); Failed: the file
    // could not take the lines (error() says why).
    Result Flush();
    // Opens the file anew by its name; standard output stays as it is.
    bool Reopen();
    QString error() const { return error_; }

private:
    QString path_;
    QFile file_;
    QByteArray pending_;
    QString error_;
};

} // namespace cli
