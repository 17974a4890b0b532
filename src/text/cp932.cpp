#include "text/cp932.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace text {
namespace {

// One converter per direction, opened once and reused (the program runs on one
// thread; tests that decode from other threads get their own).
class Converter {
public:
    Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
    ~Converter() {
        if (handle_ != reinterpret_cast<iconv_t>(-1))
            iconv_close(handle_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    iconv_t get() const { return handle_; }
    bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

private:
    iconv_t handle_;
};

iconv_t Decoder() {
    thread_local Converter c("UTF-16LE", "CP932");
    iconv(c.get(), nullptr, nullptr, nullptr, nullptr);
    return c.valid() ? c.get() : reinterpret_cast<iconv_t>(-1);
}

iconv_t Encoder() {
    thread_local Converter c("CP932", "UTF-16LE");
    iconv(c.get(), nullptr, nullptr, nullptr, nullptr);
    return c.valid() ? c.get() : reinterpret_cast<iconv_t>(-1);
}

// Latin-1 view of the bytes, the fallback should the code page be missing.
QString Latin1(QByteArrayView bytes) {
    return QString::fromLatin1(bytes.data(), bytes.size());
}

} // namespace

QString DecodeCp932(QByteArrayView bytes) {
    QString out;
    if (bytes.isEmpty())
        return out;
    // Plain ASCII (the bulk of UECS traffic) needs no converter.
    bool ascii = true;
    for (char ch : bytes) {
        if (static_cast<unsigned char>(ch) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii)
        return QString::fromLatin1(bytes.data(), bytes.size());

    iconv_t cd = Decoder();
    if (cd == reinterpret_cast<iconv_t>(-1))
        return Latin1(bytes);
    // Every input byte yields at most one UTF-16 unit.
    out.resize(bytes.size());
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = static_cast<size_t>(bytes.size());
    char* dst = reinterpret_cast<char*>(out.data());
    size_t outLeft = static_cast<size_t>(out.size()) * 2;
    while (inLeft > 0) {
        size_t r = iconv(cd, &in, &inLeft, &dst, &outLeft);
        if (r != static_cast<size_t>(-1))
            break;
        if (errno == EILSEQ || errno == EINVAL) {
            // An undecodable or cut-off sequence: mark its first byte and go on
            // with the next one.
            if (outLeft < 2)
                break;
            const char16_t replacement = u'\uFFFD';
            std::memcpy(dst, &replacement, 2);
            dst += 2;
            outLeft -= 2;
            ++in;
            --inLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        } else {
            break; // E2BIG cannot happen: the output has room for every byte.
        }
    }
    out.resize(static_cast<qsizetype>((dst - reinterpret_cast<char*>(out.data())) / 2));
    return out;
}

QByteArray EncodeCp932(const QString& text) {
    QByteArray out;
    if (text.isEmpty())
        return out;
    bool ascii = true;
    for (QChar ch : text) {
        if (ch.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii)
        return text.toLatin1();

    iconv_t cd = Encoder();
    if (cd == reinterpret_cast<iconv_t>(-1))
        return text.toLatin1();
    // A UTF-16 unit gives at most two CP932 bytes.
    out.resize(text.size() * 2);
    char* in = reinterpret_cast<char*>(const_cast<QChar*>(text.constData()));
    size_t inLeft = static_cast<size_t>(text.size()) * 2;
    char* dst = out.data();
    size_t outLeft = static_cast<size_t>(out.size());
    while (inLeft > 0) {
        size_t r = iconv(cd, &in, &inLeft, &dst, &outLeft);
        if (r != static_cast<size_t>(-1))
            break;
        if ((errno == EILSEQ || errno == EINVAL) && outLeft > 0) {
            // No CP932 form (or a lone surrogate): one "?" for the character.
            const bool pair = inLeft >= 4 &&
                              QChar::isHighSurrogate(*reinterpret_cast<char16_t*>(in)) &&
                              QChar::isLowSurrogate(*reinterpret_cast<char16_t*>(in + 2));
            const size_t skip = pair ? 4 : 2;
            *dst++ = '?';
            --outLeft;
            in += skip;
            inLeft -= skip;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        } else {
            break;
        }
    }
    out.resize(dst - out.data());
    return out;
}

} // namespace text
