/*
 * Turns failures into error dialogs. CurrentExceptionMessage reads the text of a caught exception,
 * and ShowError completes it, adds the title and either calls the sink or runs a modal box.
 * Guarded does this inside its own catch block, so its caller waits until the box is closed.
 * GuardedHandler only posts the text to the application object, and the dialog opens from the
 * event loop.
 */
#include "app/errordialog.h"

#include "app/shutdownsignals.h"
#include "text/cp932.h"
#include "text/error.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

#include <exception>

namespace app {
namespace {

ErrorSink& Sink() {
    static ErrorSink sink;
    return sink;
}

} // namespace

QString ErrorText(const QString& message) {
    // Compared in code units: every double-byte character, letter and digit
    // sorts after ".".
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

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

void ShowError(const QString& message) {
    // Tested when the dialog is due, not when it was posted: a failure queued by ShowErrorLater is
    // dropped if the end was requested in between.
    if (EndRequested())
        return;
    const QString text = ErrorText(message);
    const QString title = ApplicationTitle();
    if (Sink()) {
        Sink()(text, title);
        return;
    }
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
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
    // Posted events run in the order posted, so the dialogs keep the order of
    // their failures; an open dialog's own event loop runs the next one.
    QMetaObject::invokeMethod(
        application, [message] { ShowError(message); }, Qt::QueuedConnection);
}

void GuardedHandler(const std::function<void()>& fn) {
    try {
        fn();
    } catch (...) {
        ShowErrorLater(CurrentExceptionMessage());
    }
}

} // namespace app
