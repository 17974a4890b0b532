// Windows: what ends a session or a console program in place of signals. The
// console's control events (Ctrl+C, Ctrl+Break, its window closed, the user
// logging off, the system shutting down) come on a thread of their own; the
// end of the session comes to the windows as WM_ENDSESSION. Each ends the
// event loop as SIGTERM does on Linux.
#include "app/shutdownsignals.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QMetaObject>

#include <windows.h>

#include <mutex>

namespace app {
namespace {

bool g_endRequested = false;

// The live instance, for the console handler's thread, under g_lock.
std::mutex g_lock;
ShutdownSignals* g_instance = nullptr;
// Set once the instance is gone: the program has closed its endpoints.
HANDLE g_done = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD type) {
    {
        const std::lock_guard<std::mutex> lock(g_lock);
        if (!g_instance)
            return FALSE;
        QMetaObject::invokeMethod(g_instance, "Trigger", Qt::QueuedConnection);
    }
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT)
        return TRUE;
    // The system ends the process once this returns (or after about five
    // seconds): first let the event loop close the endpoints.
    WaitForSingleObject(g_done, 4000);
    return TRUE;
}

class SessionEndFilter : public QAbstractNativeEventFilter {
public:
    explicit SessionEndFilter(ShutdownSignals* owner) : owner_(owner) {}
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        // Every top-level window gets it, hidden ones too; once is enough.
        if (msg->message == WM_ENDSESSION && msg->wParam && !g_endRequested)
            QMetaObject::invokeMethod(owner_, "Trigger", Qt::DirectConnection);
        return false;
    }

private:
    ShutdownSignals* owner_;
};

SessionEndFilter* g_filter = nullptr;

} // namespace

bool EndRequested() {
    return g_endRequested;
}

void ShutdownSignals::Trigger() {
    if (g_endRequested)
        return;
    g_endRequested = true;
    if (onSignal_)
        onSignal_();
}

ShutdownSignals::ShutdownSignals(std::function<void()> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
    g_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        const std::lock_guard<std::mutex> lock(g_lock);
        g_instance = this;
    }
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    if (QCoreApplication::instance()) {
        g_filter = new SessionEndFilter(this);
        QCoreApplication::instance()->installNativeEventFilter(g_filter);
    }
}

ShutdownSignals::~ShutdownSignals() {
    if (g_filter) {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(g_filter);
        delete g_filter;
        g_filter = nullptr;
    }
    {
        const std::lock_guard<std::mutex> lock(g_lock);
        g_instance = nullptr;
    }
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    if (g_done)
        SetEvent(g_done);
}

} // namespace app
