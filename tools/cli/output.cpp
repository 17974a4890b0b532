#include "output.h"

#include <cstdio>

namespace cli {

bool Output::Open(const QString& path) {
    path_ = path;
    if (path.isEmpty())
        // By its descriptor: a QFile on the FILE* would write into stdio's
        // buffer, which a pipe gets only when it is full.
        return file_.open(fileno(stdout), QIODevice::WriteOnly | QIODevice::Unbuffered,
                          QFileDevice::DontCloseHandle);
    file_.setFileName(path);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        error_ = path + QStringLiteral(": ") + file_.errorString();
        return false;
    }
    return true;
}

Output::Result Output::Flush() {
    if (pending_.isEmpty())
        return Result::Written;
    const qint64 n = file_.write(pending_);
    const bool whole = n == pending_.size();
    pending_.clear();
    if (whole)
        return Result::Written;
    if (path_.isEmpty())
        return Result::Closed;
    error_ = path_ + QStringLiteral(": ") + file_.errorString();
    return Result::Failed;
}

bool Output::Reopen() {
    if (path_.isEmpty())
        return true;
    file_.close();
    return Open(path_);
}

} // namespace cli
