#include "app/form1.h"

#include "app/controltable.h"
#include "app/errordialog.h"
#include "net/resolve.h"
#include "text/cp932.h"
#include "text/timestamp.h"
#include "uecs/messages.h"
#include "ui/linememo.h"
#include "ui/spinedit.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <cstdio>

// Assigned at the start of the constructor body, so code that runs during construction can already
// reach the window, though its control pointers are not yet set.
TForm1* Form1 = nullptr;

namespace {

void NameFields(TForm1& f) {
    // A screen reader says what the operator reads beside a field: the label
    // above or beside it (tied to it, so that the label also names it as
    // its label), or the caption of the check box or radio button that the
    // field belongs to. The status log has no caption of its own.
    const auto name = [](QWidget* field, const QString& text) {
        field->setAccessibleName(text);
        // A spin edit's text field is what takes the focus: it is said with
        // the same name.
        if (auto* spin = qobject_cast<ui::SpinEdit*>(field))
            spin->Editor()->setAccessibleName(text);
    };
    const std::pair<QLabel*, QWidget*> labelled[] = {{f.Label1, f.MemoRecv},
                                                     {f.Label2, f.EditSend},
                                                     {f.Label6, f.CSpinMaxLog},
                                                     {f.Label3, f.EditSrchCCM},
                                                     {f.Label7, f.CSpinScanPage}};
    for (const auto& [label, field] : labelled) {
        label->setBuddy(field);
        name(field, label->text());
    }
    // The receive rate is read with its heading; its own text is the rate.
    f.Label4->setBuddy(f.Label5);
    const std::pair<QAbstractButton*, QWidget*> captioned[] = {
        {f.CheckBoxFilterEnabled, f.EditFilterIP}, {f.CheckIPIgnoreEnabled, f.EditIgnoreIP},
        {f.CheckBoxCCMFilterEnabled, f.EditCCM},   {f.CheckBoxCCMIgnoreEnabled, f.EditIgnoreCCM},
        {f.RadioButtonSendTgt, f.EditSendIP},
    };
    for (const auto& [button, field] : captioned)
        name(field, button->text());
    name(f.MemoLog, QStringLiteral("ステータスログ"));
}

} // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent), addressSource_(app::SystemAddressSource()) {
    Form1 = this;
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Tolvane\u3000Ver2.0"));
    QFont font;
    font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"),
                      QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic"),
                      QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Yu Gothic UI")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(12);
    setFont(font);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("ClientScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // The client area follows the window but never gets smaller than the
    // area the controls cover: only then do the scroll bars show.
    scroll_->setWidgetResizable(true);
    scroll_->setFocusPolicy(Qt::NoFocus);
    client_ = new QWidget;
    client_->setObjectName(QStringLiteral("ClientArea"));
    client_->setMinimumSize(kControlsWidth, kControlsHeight);
    scroll_->setWidget(client_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll_);
    resize(kClientWidth, kClientHeight);

    BuildControls();
    SetTabOrder();
    ConnectHandlers();
    // FormCreate runs once the whole window exists; what it raises is shown
    // before the window becomes visible, and start-up goes on.
    app::Guarded([this] { FormCreate(this); });
}

TForm1::~TForm1() {
    // No datagram may reach the controls once they start to go.
    hide();
    DeactivateEndpoints();
    FinishReceiveLog();
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::BuildControls() {
    app::BuildControls(*this, client_);
    // Automation tools find each control by its name, in its description.
    for (QWidget* c : client_->findChildren<QWidget*>()) {
        if (!c->objectName().isEmpty())
            c->setAccessibleDescription(c->objectName());
    }
    NameFields(*this);
}

void TForm1::SetTabOrder() {
    // Tab order counts within each parent; a group's controls follow the group.
    const QList<QWidget*> chain = app::TabChain(*this);
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
    // Of a radio group only the checked button is a tab stop; the arrow keys
    // move within the group.
    for (QRadioButton* r : {RadioButtonSendTgt, RadioButtonSendBcast, RadioSendDataPort,
                            RadioSendReqPort, RadioSendScanPort}) {
        auto stop = [r](bool checked) {
            r->setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus);
        };
        stop(r->isChecked());
        connect(r, &QRadioButton::toggled, r, stop);
    }
}

void TForm1::ConnectHandlers() {
    using Handler = void (TForm1::*)(QObject*);
    auto onClick = [this](QAbstractButton* button, Handler h) {
        connect(button, &QAbstractButton::clicked, this, [this, button, h] {
            TakeFocus(button);
            app::GuardedHandler([&] { (this->*h)(button); });
        });
    };
    onClick(ButtonSend, &TForm1::ButtonSendClick);
    onClick(ButtonAutoSend, &TForm1::ButtonAutoSendClick);
    onClick(ButtonAutoSendStop, &TForm1::ButtonAutoSendStopClick);
    onClick(ButtonLogClear, &TForm1::ButtonLogClearClick);
    onClick(ButtonNodeScan, &TForm1::ButtonNodeScanClick);
    onClick(ButtonCCMScan, &TForm1::ButtonCCMScanClick);
    onClick(ButtonSrchCCM, &TForm1::ButtonSrchCCMClick);
    connect(Timer1, &QTimer::timeout, this,
            [this] { app::GuardedHandler([this] { Timer1Timer(Timer1); }); });
    connect(TimerAutoSend, &QTimer::timeout, this,
            [this] { app::GuardedHandler([this] { TimerAutoSendTimer(TimerAutoSend); }); });
    SetUpReceiveLog();
    SetUpStation();
}

// Asks the window, not the application, for the focus widget, as a window remembers it even while
// inactive. With no such widget the loop below does nothing.
void TForm1::TakeFocus(QAbstractButton* button) {
    // A press takes the keyboard focus first, however it came: the mouse, a
    // key, an accessibility tool's press action. A spin edit it leaves applies
    // its leave rule, also where the window is not active and Qt sends no
    // focus events.
    QWidget* previous = button->window()->focusWidget();
    if (previous == button)
        return;
    button->setFocus(Qt::OtherFocusReason);
    // Climbs from the old focus widget to its ancestors, because the focus may sit in an editor
    // inside the spin edit. It stops at the first spin edit found, or above the window if there is
    // none.
    for (QWidget* w = previous; w; w = w->parentWidget()) {
        if (auto* spin = qobject_cast<ui::SpinEdit*>(w)) {
            spin->Leave();
            break;
        }
    }
}

// The height only grows, while the width follows the caption both ways. It must be called again
// after each change of text: Label5 starts 6 pixels wide for "0" and would cut off "12packet/秒".
void TForm1::FitLabel(QLabel* label) {
    // A label is as wide as its caption and at least as high as its text.
    label->resize(label->sizeHint().width(), std::max(label->height(), label->sizeHint().height()));
}

void TForm1::FormCreate(QObject*) {
    // The data, request and scan ports in this order, each completely before
    // the next.
    station_->Open();
    // A host that grants less receive buffer than asked is said once, on
    // standard error: the status log holds what was sent.
    const QByteArray note = station_->ReceiveBufferNote();
    if (!note.isEmpty())
        std::fprintf(stderr, "tolvane: %s\n", note.constData());
}

void TForm1::FormShow(QObject*) {
    CollectLocalAddresses();
    EditSend->setText(text::DecodeCp932(uecs::BuildDataMessage(LocalAddresses[0])));
    EditSend->setCursorPosition(0);
}

void TForm1::DeactivateEndpoints() {
    station_->Close();
}

void TForm1::FormClose(QObject*) {
    DeactivateEndpoints();
    FinishReceiveLog();
}

void TForm1::closeEvent(QCloseEvent* event) {
    app::Guarded([this] { FormClose(this); });
    // Reached even if FormClose failed, because Guarded has shown the error and returned; a
    // failure cannot keep the window open.
    event->accept();
}

void TForm1::setVisible(bool visible) {
    // show() arrives here too, as setVisible is virtual. The test for isVisible keeps a second
    // show of an open window from running FormShow again.
    if (visible && !isVisible()) {
        // FormShow runs just before the window becomes visible, then the window
        // is centred (the first time), then shown.
        app::Guarded([this] { FormShow(this); });
        if (!shownOnce_)
            CenterOnDesktop();
        QWidget::setVisible(true);
        if (!shownOnce_) {
            shownOnce_ = true;
            MemoLog->setFocus(Qt::OtherFocusReason);
            // A window manager adds its frame only once the window is mapped:
            // centre again for the real outer size while it is still new.
            for (int ms : {0, 100, 300})
                QTimer::singleShot(ms, this, [this] {
                    FitOuterSize();
                    // Centres only if the outer size differs from the one last centred for. Once
                    // the frame is known, later shots leave the window where it is, even if the
                    // user has moved it meanwhile.
                    if (frameGeometry().size() != centredFor_)
                        CenterOnDesktop();
                });
        }
        return;
    }
    QWidget::setVisible(visible);
}

void TForm1::FitOuterSize() {
    // The designed outer size, where the frame leaves the controls room for it.
    const QSize frame = frameGeometry().size() - size();
    // No frame is known yet. Going on would give the client area the whole outer size of 799 by
    // 646, to which the frame would then be added.
    if (frame.width() <= 0 && frame.height() <= 0)
        return;
    // A frame adding 2 by 20 gives a client area of 797 by 626, so the outside measures 799 by
    // 646. One adding 10 by 40 would leave 789 by 606, too little, so 793 by 617 is kept and the
    // outside grows to 803 by 657.
    const QSize client(std::max(kClientWidth, kOuterWidth - frame.width()),
                       std::max(kClientHeight, kOuterHeight - frame.height()));
    if (client != size())
        resize(client);
}

void TForm1::CenterOnDesktop() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // This rectangle spans all screens of the desktop, so with several of them the centre may fall
    // on the border between two. Its left and top can be negative, which is why they are added
    // back in the move.
    const QRect desktop = screen->virtualGeometry();
    QSize outer = frameGeometry().size();
    // Before the window is visible its frame is unknown, so the client size stands in and the
    // later shots correct the position.
    if (!isVisible())
        outer = size();
    centredFor_ = outer;
    // On a desktop of 1920 by 1080 an outer size of 799 by 646 gives 560 and 217. A window larger
    // than the desktop would give a negative offset; 0 keeps its top left corner, and with it the
    // title bar, in view.
    const int left = std::max(0, (desktop.width() - outer.width()) / 2);
    const int top = std::max(0, (desktop.height() - outer.height()) / 2);
    move(desktop.left() + left, desktop.top() + top);
}

void TForm1::AddLog(const QString& message) {
    MemoLog->AppendLine(text::TimeStamp() + text::EncodeCp932(message));
    // A loop, because more than one line may be over the limit: CollectLocalAddresses appends
    // without trimming. After 12 address lines in an empty memo, the next AddLog makes 13 and
    // removes the oldest 4.
    while (MemoLog->LineCount() > kMaxStatusLines)
        MemoLog->RemoveFirstLine();
}

// The interval is one second, so the count since the last tick is the rate. It is set back to zero
// only after it has been shown, and the label is refitted because its number of digits changes.
void TForm1::Timer1Timer(QObject*) {
    Label5->setText(QString::number(PacketCount) + QStringLiteral("packet/秒"));
    FitLabel(Label5);
    PacketCount = 0;
}

void TForm1::CollectLocalAddresses() {
    // Filled before the search, so that slot 0 holds a usable address however the search ends and
    // no address from an earlier run stays behind.
    LocalAddresses.fill(QByteArrayLiteral("127.0.0.1"));
    try {
        const auto own = app::OwnAddresses(addressSource_);
        if (!own)
            return;
        int n = 0;
        for (std::uint32_t a : *own) {
            // Further addresses are ignored once the slots are full: of 70 found, the first 64 are
            // kept.
            if (n == kLocalAddressSlots)
                break;
            LocalAddresses[static_cast<size_t>(n)] = net::AddressText(a);
            ++n;
        }
        // Listed only when the count changed; AddLog trims these lines later.
        if (n != LocalAddressCount) {
            // The memo takes CP932 bytes, so the prefix is encoded once and joined to the address
            // text. These lines carry no time stamp, unlike those of AddLog.
            const QByteArray prefix = text::EncodeCp932(QStringLiteral("自分のIPアドレス:"));
            for (int k = 0; k < n; ++k)
                MemoLog->AppendLine(prefix + LocalAddresses[static_cast<size_t>(k)]);
        }
        // Stored after the listing, so if appending a line throws, the old count remains and the
        // next show lists the addresses again.
        LocalAddressCount = n;
    } catch (...) {
        // Discovery fails silently and keeps what it had stored.
    }
}
