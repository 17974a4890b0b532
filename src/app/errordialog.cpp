#include "app/errordialog.h"

#include "app/form1.h"
#include "app/shutdownsignals.h"
#include "text/cp932.h"
#include "text/error.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>

#include <algorithm>
#include <deque>
#include <exception>
#include <vector>

namespace app {
namespace {

ErrorSink& Sink() {
    static ErrorSink sink;
    return sink;
}

// A box on the screen and how often its failure came again since it opened.
struct OpenBox {
    QString text;
    int repeats = 0;
    QPointer<QMessageBox> box;
};

// A failure waiting for the open box to close.
struct Waiting {
    QString text;
    int repeats = 0;
};

// All on the user-interface thread. Boxes nest only when a failure must be
// shown at once (Guarded) while another is open; the innermost is last.
std::vector<OpenBox*>& OpenBoxes() {
    static std::vector<OpenBox*> open;
    return open;
}

std::deque<Waiting>& WaitingFailures() {
    static std::deque<Waiting> waiting;
    return waiting;
}

bool drainPosted = false;

OpenBox* OpenWithText(const QString& text) {
    auto& open = OpenBoxes();
    const auto it =
        std::find_if(open.rbegin(), open.rend(), [&](const OpenBox* b) { return b->text == text; });
    return it == open.rend() ? nullptr : *it;
}

void CountOn(OpenBox& open) {
    ++open.repeats;
    if (open.box)
        open.box->setInformativeText(RepeatText(open.repeats));
}

// The main window owns the box once it is on the screen: the box then stays
// above it (transient for it on X11 and Wayland, owned by it on Windows).
// Before that (a failure at start-up) the box stands alone, as the window is
// not shown yet.
QWidget* Owner() {
    return Form1 && Form1->isVisible() ? Form1 : nullptr;
}

void ScheduleDrain();

// Runs one box until it is closed. The event loop inside exec() goes on
// serving timers and datagrams, whose failures are counted on it or wait.
void Exec(const QString& text, int repeats) {
    OpenBox open{
        text, repeats,
        new QMessageBox(QMessageBox::Critical, ApplicationTitle(), text, QMessageBox::Ok, Owner())};
    open.box->setTextFormat(Qt::PlainText);
    open.box->setWindowModality(Qt::ApplicationModal);
    if (repeats > 0)
        open.box->setInformativeText(RepeatText(repeats));
    OpenBoxes().push_back(&open);
    open.box->exec();
    auto& boxes = OpenBoxes();
    boxes.erase(std::find(boxes.begin(), boxes.end(), &open));
    delete open.box.data();
    if (boxes.empty() && !WaitingFailures().empty())
        ScheduleDrain();
}

// Shows the waiting failures one after the other, each once no box is open.
void Drain() {
    drainPosted = false;
    auto& waiting = WaitingFailures();
    while (!waiting.empty() && OpenBoxes().empty()) {
        if (EndRequested()) {
            waiting.clear();
            return;
        }
        const Waiting next = waiting.front();
        waiting.pop_front();
        Exec(next.text, next.repeats);
    }
}

void ScheduleDrain() {
    if (drainPosted)
        return;
    drainPosted = true;
    // From the event loop, never inside the handler that failed.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { Drain(); }, Qt::QueuedConnection);
}

} // namespace

QString TitleFromProgramPath(const QString& path) {
    QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString ApplicationTitle() {
    const QStringList args = QCoreApplication::arguments();
    return TitleFromProgramPath(args.isEmpty() ? QCoreApplication::applicationFilePath()
                                               : args.first());
}

void SetErrorSink(ErrorSink sink) {
    Sink() = std::move(sink);
}

QString RepeatText(int repeats) {
    return QStringLiteral("同じエラーがさらに %1 回発生しました。").arg(repeats);
}

void ShowError(const QString& message) {
    if (EndRequested())
        return;
    const QString text = ErrorText(message);
    if (Sink()) {
        Sink()(text, ApplicationTitle());
        return;
    }
    if (OpenBox* open = OpenWithText(text)) {
        CountOn(*open);
        return;
    }
    Exec(text, 0);
}

QString CurrentExceptionMessage() {
    try {
        // Throws the exception in hand once more to sort it by type; with none in hand this ends
        // the program through std::terminate. text::Exception is tried first so that its CP932
        // bytes get their own decoding.
        throw;
    } catch (const text::Exception& e) {
        return text::DecodeCp932(e.Message());
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return {};
    }
}

void Guarded(const std::function<void()>& fn) {
    try {
        fn();
    } catch (...) {
        ShowError(CurrentExceptionMessage());
    }
}

void ShowErrorLater(const QString& message) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) {
        ShowError(message);
        return;
    }
    if (Sink()) {
        // Every failure reaches the sink, in order, from the event loop.
        QMetaObject::invokeMethod(
            application, [message] { ShowError(message); }, Qt::QueuedConnection);
        return;
    }
    if (EndRequested())
        return;
    const QString text = ErrorText(message);
    if (OpenBox* open = OpenWithText(text)) {
        CountOn(*open);
        return;
    }
    auto& waiting = WaitingFailures();
    const auto same = std::find_if(waiting.begin(), waiting.end(),
                                   [&](const Waiting& w) { return w.text == text; });
    if (same != waiting.end())
        ++same->repeats;
    else
        waiting.push_back({text, 0});
    ScheduleDrain();
}

void GuardedHandler(const std::function<void()>& fn) {
    try {
        fn();
    } catch (...) {
        ShowErrorLater(CurrentExceptionMessage());
    }
}

} // namespace app
