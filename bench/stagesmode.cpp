// The stages mode: the window's cost per datagram, stage by stage.
#include "common.h"
#include "load.h"

#include "app/form1.h"
#include "net/resolve.h"
#include "receive/pipeline.h"
#include "receive/receivelog.h"
#include "text/timestamp.h"
#include "ui/linememo.h"
#include "ui/spinedit.h"

#include <QImage>
#include <QMouseEvent>
#include <QScrollBar>

#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace bench {
namespace {

// A press, release, double click and release at p of the viewport, as a
// person's double click comes.
void DoubleClick(QWidget* viewport, QPoint p) {
    const QPointF at(p);
    const QPointF global = viewport->mapToGlobal(at);
    // The second press comes as MouseButtonDblClick in place of a plain press, which is how Qt
    // delivers one. sendEvent runs the handlers before it returns, so a caller timing this
    // function times their work too.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                              QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
        // buttons() holds what is down after the event, so a release carries NoButton there
        // although LeftButton is the button that caused it.
        const bool down = type != QEvent::MouseButtonRelease;
        QMouseEvent e(type, at, global, Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton,
                      Qt::NoModifier);
        QApplication::sendEvent(viewport, &e);
    }
}

// What a double click at the right end of long memo lines and a double-byte
// CCM filter over long lead-byte runs cost, against ten times shorter ones:
// for a cost linear in the length the ratio per byte is about 1 (a search
// over the columns adds log n), for a quadratic one about 10.
void PrintLinearCosts(TForm1& form) {
    const std::string xml = DataMessage(7);
    // Appends whole units until size is reached, then cuts to exactly size bytes: a 4-byte unit
    // and 819 give 205 appends, 820 bytes, cut to 819. The unit must not be empty, or the loop
    // would not end.
    const auto repeated = [](QByteArrayView unit, qsizetype size) {
        QByteArray out;
        while (out.size() < size)
            out.append(unit);
        return out.left(size);
    };
    // Times a double click on a fresh memo of ten lines of size bytes each, with MemoRecv's font
    // and the size MemoRecv has in the control table, so that both lengths are measured under the
    // same conditions.
    const auto clickNs = [&](qsizetype size) {
        ui::LineMemo memo;
        memo.setFont(form.MemoRecv->font());
        memo.resize(777, 241);
        memo.show();
        for (int i = 0; i < 10; ++i)
            memo.AppendLine(repeated(QByteArrayView(xml.data(), qsizetype(xml.size())), size));
        memo.viewport()->repaint();
        Settle(100);
        // Scrolled fully right once the lines are in, since the scroll range depends on them; the
        // click then falls on the far end of the text, where a search from the left has the
        // longest way.
        memo.horizontalScrollBar()->setValue(memo.horizontalScrollBar()->maximum());
        Settle(50);
        QWidget* vp = memo.viewport();
        return TimePer(40, [&] { DoubleClick(vp, QPoint(vp->width() - 20, 20)); });
    };
    // As CP932 pairs this reads 81 82, 82 81. The bytes 82 82 therefore occur once in every four,
    // but across two characters, never as a character. Each byte can be a lead or a trail byte, so
    // its role follows only from where the pairs began.
    const QByteArray lead = "\x81\x82\x82\x81";
    const QByteArray fullwidthB = "\x82\x82"; // "ｂ" in CP932
    const auto findNs = [&](const QByteArray& pattern, const QByteArray& text) {
        return TimePer(3000, [&] { (void)receive::FindInText(pattern, text); });
    };
    const QByteArray xmlLong = repeated(QByteArrayView(xml.data(), qsizetype(xml.size())), 8192);
    const double click8192 = clickNs(8192);
    const double click819 = clickNs(819);
    const double lead8192 = findNs(fullwidthB, repeated(lead, 8192));
    const double lead819 = findNs(fullwidthB, repeated(lead, 819));
    const double ascii8192 = findNs("InAirHumid", xmlLong);
    std::printf("\n| cost | 8192 bytes ns | 819 bytes ns | ratio | ratio per byte |\n"
                "|---|--:|--:|--:|--:|\n");
    // The last column divides the time ratio by the length ratio, 8192/819 or about 10: 5000 ns
    // against 500 gives 1.00, 50000 against 500 gives 10.00.
    const auto row = [](const char* what, double longNs, double shortNs) {
        std::printf("| %s | %s | %s | %s | %s |\n", what, Fixed(longNs, 0).c_str(),
                    Fixed(shortNs, 0).c_str(), Fixed(longNs / shortNs, 1).c_str(),
                    Fixed(longNs / shortNs / (8192.0 / 819.0), 2).c_str());
    };
    row("double click at the right end of ten long memo lines", click8192, click819);
    row("FindInText of \"ｂ\" (82 82) over lead bytes 81 82 82 81 ...", lead8192, lead819);
    std::printf("\nFindInText of \"ｂ\" over 8192 lead bytes costs %s times FindInText of "
                "\"InAirHumid\" (not found) over 8192 bytes of DATA messages.\n",
                Fixed(lead8192 / ascii8192, 1).c_str());
}

} // namespace

int RunStages(const Options& o) {
    auto form = ShowWindow();
    if (!form)
        return 1;
    const std::string message = DataMessage(123);
    // A view into message, which owns the bytes and must outlive every stage that uses payload.
    const QByteArrayView payload(message.data(), static_cast<qsizetype>(message.size()));
    net::Binding binding;
    binding.SenderAddress = QByteArrayLiteral("127.0.0.1");
    binding.SenderPort = 40000;
    // The text, stamp and header are made once here, so that the later stages taking them as input
    // time their own step alone.
    const QByteArray text = receive::RemoveLineBreaks(payload);
    const QByteArray stamp = text::TimeStamp();
    const QByteArray header = receive::HeaderLine(stamp, binding.SenderAddress, 16520);
    // Calls per stage; the slower ones take a fraction of it or a small count of their own.
    constexpr std::uint64_t n = 200'000;
    // Results are kept in the order measured and printed together once the last stage has run.
    std::vector<std::pair<std::string, double>> stages;

    // A datagram's way through the socket layer: sendto by a sender, then the
    // receive of one that is queued.
    {
        // Port 0 lets the system choose a free port; getsockname then reads it back as the address
        // to send to.
        const int rx = BindUdp("127.0.0.1", 0);
        const int tx = BindUdp("127.0.0.1", 0);
        sockaddr_in to{};
        socklen_t len = sizeof to;
        ::getsockname(rx, reinterpret_cast<sockaddr*>(&to), &len);
        char buf[8192];
        double sendNs = 0;
        double recvNs = 0;
        // Sends and receives alternate in batches of 100, so that no more than 100 datagrams wait
        // in the buffer at a time. Each batch yields a time per call, and the sum over 1000 rounds
        // divided by 1000 is the mean of 100,000 calls.
        for (int round = 0; round < 1000; ++round) {
            sendNs += TimePer(100, [&] {
                ::sendto(tx, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to),
                         sizeof to);
            });
            // MSG_DONTWAIT makes a receive on an empty queue return at once, so a dropped datagram
            // cannot hang the run.
            recvNs += TimePer(100, [&] {
                sockaddr_in from{};
                socklen_t fl = sizeof from;
                ::recvfrom(rx, buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC,
                           reinterpret_cast<sockaddr*>(&from), &fl);
            });
        }
        stages.emplace_back("sendto on loopback (sender's side)", sendNs / 1000);
        stages.emplace_back("recvfrom of a queued datagram", recvNs / 1000);
        ::close(rx);
        ::close(tx);
    }
    stages.emplace_back("net::AddressText (sender address)", TimePer(n, [] {
                            const QByteArray a = net::AddressText(0x7f000001);
                            (void)a;
                        }));
    stages.emplace_back("receive::TextOfPayload + RemoveLineBreaks", TimePer(n, [&] {
                            const QByteArray t =
                                receive::RemoveLineBreaks(receive::TextOfPayload(payload));
                            (void)t;
                        }));
    stages.emplace_back("text::TimeStamp", TimePer(n, [] {
                            const QByteArray t = text::TimeStamp();
                            (void)t;
                        }));
    stages.emplace_back("CSpinMaxLog->Value()",
                        TimePer(n, [&] { (void)form->CSpinMaxLog->Value(); }));
    stages.emplace_back("four filter check boxes isChecked()", TimePer(n, [&] {
                            (void)form->CheckBoxFilterEnabled->isChecked();
                            (void)form->CheckBoxCCMFilterEnabled->isChecked();
                            (void)form->CheckIPIgnoreEnabled->isChecked();
                            (void)form->CheckBoxCCMIgnoreEnabled->isChecked();
                        }));
    stages.emplace_back("receive::HeaderLine", TimePer(n, [&] {
                            const QByteArray h =
                                receive::HeaderLine(stamp, binding.SenderAddress, 16520);
                            (void)h;
                        }));
    stages.emplace_back("MemoRecv->fontMetrics().averageCharWidth()", TimePer(n, [&] {
                            (void)form->MemoRecv->fontMetrics().averageCharWidth();
                        }));
    {
        // This memo is not shown, so the figure is for storing lines, without painting them.
        ui::LineMemo memo;
        memo.setFont(form->MemoRecv->font());
        stages.emplace_back("LineMemo::AppendLine x2 (header, text), emptied every 300 lines",
                            TimePer(n, [&] {
                                // With one line per append the count reaches 302 after 151 calls,
                                // and the next call clears it; the cost of clearing is thus spread
                                // over the calls between.
                                if (memo.LineCount() > 300)
                                    memo.Clear();
                                memo.AppendLine(header);
                                memo.AppendLine(text);
                            }));
    }
    char home[4096];
    // The current directory is saved before it is left. The log and append.txt are opened by
    // relative name, so the stages that write files run only when the change to the scratch
    // directory succeeded.
    const bool inScratch = getcwd(home, sizeof home) && chdir(o.scratch.c_str()) == 0;
    if (inScratch) {
        stages.emplace_back("receive::WriteReceiveLog (open, write, close)", TimePer(n / 4, [&] {
                                receive::WriteReceiveLog(stamp, binding.SenderAddress, 16520, text);
                            }));
        // Removed after each stage, so that the next one starts without the records of the last.
        std::remove(receive::kReceiveLogName);
        {
            receive::ReceiveLogBuffer slice;
            // One timed call is 512 Adds and one Flush, and the result is divided by 512. 200,000
            // / 512 gives 390 calls, or 199,680 records.
            stages.emplace_back("receive::ReceiveLogBuffer, slices of 512 records, per record",
                                TimePer(n / 512, [&] {
                                    for (int i = 0; i < 512; ++i)
                                        slice.Add(stamp, binding.SenderAddress, 16520, text);
                                    slice.Flush();
                                }) / 512);
            std::remove(receive::kReceiveLogName);
        }
        {
            const int fd = ::open("append.txt", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
            // Formatted outside the timing, which leaves the bare write; set against
            // WriteReceiveLog it shows what opening, closing and formatting add.
            const QByteArray record =
                receive::FormatRecord(stamp, binding.SenderAddress, 16520, text);
            stages.emplace_back(
                "for comparison: write() of a record to a file kept open", TimePer(n, [&] {
                    (void)!::write(fd, record.constData(), static_cast<size_t>(record.size()));
                }));
            ::close(fd);
            std::remove("append.txt");
        }
    }
    // The handler is called directly with the prepared payload and binding, so no socket cost is
    // in this figure.
    stages.emplace_back("whole handler IdUDPServer1UDPRead, log off", TimePer(n, [&] {
                            form->IdUDPServer1UDPRead(*form->IdUDPServer1, payload, binding);
                        }));
    if (inScratch) {
        // The log is switched on through its check box, and only inside the scratch directory,
        // where the handler's file may be written and removed.
        form->CheckBoxWriteLog->setChecked(true);
        stages.emplace_back("whole handler IdUDPServer1UDPRead, log on", TimePer(n / 4, [&] {
                                form->IdUDPServer1UDPRead(*form->IdUDPServer1, payload, binding);
                            }));
        form->CheckBoxWriteLog->setChecked(false);
        // The relative name must be removed before the change back to the saved directory.
        std::remove(receive::kReceiveLogName);
        (void)!chdir(home);
    }
    // repaint() paints at once, where update() would only queue a paint and merge repeated
    // requests into one.
    stages.emplace_back("MemoRecv viewport repaint() (paint and flush to X)",
                        TimePer(200, [&] { form->MemoRecv->viewport()->repaint(); }));
    {
        // The same viewport drawn into memory: the difference from the stage above is roughly the
        // cost of getting the pixels to the display.
        QImage image(form->MemoRecv->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        stages.emplace_back("MemoRecv viewport painted into an image (no flush)",
                            TimePer(200, [&] { form->MemoRecv->viewport()->render(&image); }));
    }
    stages.emplace_back("ButtonLogClear repaint() (paint and flush to X)",
                        TimePer(200, [&] { form->ButtonLogClear->repaint(); }));
    stages.emplace_back("Label5 repaint() (paint and flush to X)",
                        TimePer(200, [&] { form->Label5->repaint(); }));
    stages.emplace_back("Timer1Timer (rate label)", TimePer(2000, [&] {
                            // Set before each call, so that every call formats the same count
                            // whatever the one before left there.
                            form->PacketCount = 12345;
                            form->Timer1Timer(form->Timer1);
                        }));

    std::printf("| stage (UI thread unless said) | ns per call |\n|---|--:|\n");
    for (const auto& [name, ns] : stages)
        std::printf("| %s | %s |\n", name.c_str(), Fixed(ns, 0).c_str());

    PrintLinearCosts(*form);

    // How many datagrams a socket with the default buffer holds while its
    // reader is away, and for how long that covers a pause at the paced rate.
    {
        // Fresh sockets, so the queue starts empty and the buffer has the host's default size.
        const int rx = BindUdp("127.0.0.1", 0);
        const int tx = BindUdp("127.0.0.1", 0);
        sockaddr_in to{};
        socklen_t len = sizeof to;
        ::getsockname(rx, reinterpret_cast<sockaddr*>(&to), &len);
        int rcvbuf = 0;
        socklen_t optLen = sizeof rcvbuf;
        ::getsockopt(rx, SOL_SOCKET, SO_RCVBUF, &rcvbuf, &optLen);
        // Nobody reads during the burst, and the kernel drops what no longer fits. The count found
        // below can therefore not exceed 5000, even where the buffer would hold more.
        for (int i = 0; i < 5000; ++i)
            ::sendto(tx, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to);
        char buf[8192];
        int held = 0;
        // Each recv takes one datagram; the loop ends when the empty queue makes it return -1.
        while (::recv(rx, buf, sizeof buf, MSG_DONTWAIT) >= 0)
            ++held;
        // The time covered is held / rate seconds: 200 datagrams at 1000/s give 200.0 ms.
        std::printf("\nA socket with the default buffer (SO_RCVBUF reads %d) holds %d datagrams of "
                    "%d bytes "
                    "while nobody reads: %s ms at %s/s.\n",
                    rcvbuf, held, kPayloadSize, Fixed(1000.0 * held / o.rate, 1).c_str(),
                    Group(static_cast<std::uint64_t>(o.rate)).c_str());
        ::close(rx);
        ::close(tx);
    }
    std::fflush(stdout);
    return 0;
}

} // namespace bench
