#pragma once

#include <QByteArray>

#include <exception>

namespace text {

// Base of every failure the program raises on purpose. The message is kept as
// bytes, exactly as it is to be shown (our own messages are ASCII).
class Exception : public std::exception {
public:
    explicit Exception(QByteArray message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.constData(); }
    const QByteArray& Message() const noexcept { return message_; }

private:
    QByteArray message_;
};

} // namespace text
