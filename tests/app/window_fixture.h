#pragma once

// A real TForm1 with real sockets on the UECS ports (each test binary runs in
// a private network namespace of its own), error dialogs collected instead of
// shown (tests of what a dialog's event loop does restore the real one), and
// the current directory in a temporary folder.
#include "app/errordialog.h"
#include "app/form1.h"
#include "support/udp.h"
#include "ui/linememo.h"
#include "ui/spinedit.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// Readable values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QByteArray& b, std::ostream* os) {
    *os << '"' << b.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << l.join(QStringLiteral(" | ")).toStdString();
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        previousDir = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir.path()));
        app::SetErrorSink([this](const QString& text, const QString& title) {
            errors.push_back(text);
            titles.push_back(title);
        });
    }
    void TearDown() override {
        form.reset();
        // A dialog still posted goes to this test's sink, never to a real box
        // in the next test.
        QCoreApplication::sendPostedEvents();
        app::SetErrorSink({});
        QDir::setCurrent(previousDir);
    }
    TForm1& Make() {
        form = std::make_unique<TForm1>();
        return *form;
    }
    TForm1& MakeShown() {
        Make();
        form->show();
        QApplication::setActiveWindow(form.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        return *form;
    }
    // Presses a button as a key or an accessibility tool does (the focus need
    // not move), then lets the event loop run what the press left for it: the
    // error dialog of a failure comes once the handler has returned.
    void Press(QAbstractButton* button) {
        button->click();
        QCoreApplication::sendPostedEvents();
    }
    // Sends one datagram from 127.0.0.1 to the window's port and waits until
    // the window has handled it.
    void Deliver(int port, const QByteArray& payload) {
        CountDeliveries();
        const std::uint64_t before = delivered;
        ASSERT_TRUE(sender.SendTo("127.0.0.1", port, payload));
        ASSERT_TRUE(testing_support::PumpUntil([&] { return delivered != before; }))
            << "datagram to " << port << " not delivered";
    }
    // Counts what the window's endpoints hand to its handlers, as PacketCount
    // does but without its reset by the rate meter's tick, which may come
    // between a send and its delivery.
    void CountDeliveries() {
        if (counted == form.get())
            return;
        counted = form.get();
        for (net::Endpoint* e : {form->IdUDPServer1, form->IdUDPServer2, form->IdUDPServer3}) {
            if (!e)
                continue;
            e->OnUDPRead = [this, inner = e->OnUDPRead](net::Endpoint& sender, QByteArrayView data,
                                                        const net::Binding& binding) {
                ++delivered;
                if (inner)
                    inner(sender, data, binding);
            };
        }
    }
    QStringList MemoLines(const ui::LineMemo* memo) const {
        QStringList lines;
        for (qsizetype i = 0; i < memo->LineCount(); ++i)
            lines << memo->LineText(i);
        return lines;
    }
    // The memo's lines without their time stamps (the first 20 bytes of a header).
    QList<QByteArray> RecvLinesWithoutStamps() const {
        QList<QByteArray> lines;
        for (qsizetype i = 0; i < form->MemoRecv->LineCount(); ++i) {
            QByteArray line = form->MemoRecv->LineBytes(i);
            if (i % 2 == 0)
                line = line.mid(20);
            lines << line;
        }
        return lines;
    }

    QTemporaryDir dir;
    QString previousDir;
    const TForm1* counted = nullptr;
    std::uint64_t delivered = 0;
    std::vector<QString> errors;
    std::vector<QString> titles;
    std::unique_ptr<TForm1> form;
    testing_support::UdpSocket sender{"127.0.0.1", 0};
};
