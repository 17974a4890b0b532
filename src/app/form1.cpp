#include "app/form1.h"

#include "app/errordialog.h"
#include "net/resolve.h"
#include "send/messages.h"
#include "text/cp932.h"
#include "text/timestamp.h"
#include "ui/linememo.h"
#include "ui/singleline.h"
#include "ui/spinedit.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include <cstdio>
#include <limits>

TForm1* Form1 = nullptr;

namespace {

template <class W>
W* Place(QWidget* parent, const char* name, int left, int top, int width, int height) {
    auto* w = new W(parent);
    w->setObjectName(QLatin1String(name));
    w->setGeometry(left, top, width, height);
    return w;
}

QLabel* MakeLabel(QWidget* parent, const char* name, int l, int t, int w, int h,
                  const QString& caption) {
    auto* label = Place<QLabel>(parent, name, l, t, w, h);
    label->setText(caption);
    label->setTextFormat(Qt::PlainText);
    TForm1::FitLabel(label);
    return label;
}

template <class B>
B* MakeButton(QWidget* parent, const char* name, int l, int t, int w, int h,
              const QString& caption) {
    auto* b = Place<B>(parent, name, l, t, w, h);
    b->setText(caption);
    return b;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, int l, int t, int w, int h,
                    const QString& text) {
    auto* e = Place<QLineEdit>(parent, name, l, t, w, h);
    ui::KeepSingleLine(e);
    e->setMaxLength(std::numeric_limits<int>::max());
    e->setText(text);
    e->setCursorPosition(0);
    return e;
}

QGroupBox* MakeGroup(QWidget* parent, const char* name, int l, int t, int w, int h,
                     const QString& caption) {
    auto* g = Place<QGroupBox>(parent, name, l, t, w, h);
    g->setTitle(caption);
    return g;
}

ui::SpinEdit* MakeSpin(QWidget* parent, const char* name, int l, int t, int w, int h, int min,
                       int max, int value) {
    auto* s = Place<ui::SpinEdit>(parent, name, l, t, w, h);
    s->SetRange(min, max);
    s->SetValue(value);
    return s;
}

// The width a button's caption may take: the control less its indicator or
// bevel.
int CaptionRoom(const QAbstractButton* b) {
    QStyleOptionButton option;
    option.initFrom(b);
    option.text = b->text();
    const auto element = qobject_cast<const QCheckBox*>(b)      ? QStyle::SE_CheckBoxContents
                         : qobject_cast<const QRadioButton*>(b) ? QStyle::SE_RadioButtonContents
                                                                : QStyle::SE_PushButtonContents;
    return b->style()->subElementRect(element, &option, b).width();
}

// The installed face is wider than the design's for a few captions, and the
// controls beside them leave no room to grow: such a caption is drawn in a
// condensed cut of the same face, just enough to show it whole.
void FitCaption(QAbstractButton* b) {
    const int room = CaptionRoom(b);
    QFont font = b->font();
    for (int stretch = 99; stretch >= 80 && QFontMetrics(font).horizontalAdvance(b->text()) > room;
         --stretch)
        font.setStretch(stretch);
    if (font != b->font())
        b->setFont(font);
}

ui::LineMemo* MakeMemo(QWidget* parent, const char* name, int l, int t, int w, int h) {
    return Place<ui::LineMemo>(parent, name, l, t, w, h);
}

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
    QWidget* w = client_;
    Label1 = MakeLabel(w, "Label1", 8, 112, 36, 12, QStringLiteral("受信文"));
    Label2 = MakeLabel(w, "Label2", 8, 376, 36, 12, QStringLiteral("送信文"));
    Label4 = MakeLabel(w, "Label4", 688, 88, 48, 12, QStringLiteral("受信速度"));
    Label5 = MakeLabel(w, "Label5", 704, 104, 6, 12, QStringLiteral("0"));
    Label6 = MakeLabel(w, "Label6", 625, 61, 81, 12, QStringLiteral("ログの最大行数"));
    MemoLog = MakeMemo(w, "MemoLog", 464, 416, 321, 193);
    MemoRecv = MakeMemo(w, "MemoRecv", 8, 128, 777, 241);
    EditFilterIP = MakeEdit(w, "EditFilterIP", 152, 8, 121, 20, QStringLiteral("192.168.1.7"));
    CheckBoxFilterEnabled = MakeButton<QCheckBox>(w, "CheckBoxFilterEnabled", 24, 8, 105, 17,
                                                  QStringLiteral("指定IPのみ受信"));
    ButtonSend =
        MakeButton<QPushButton>(w, "ButtonSend", 352, 432, 105, 25, QStringLiteral("１回送信"));
    ButtonAutoSend = MakeButton<QPushButton>(w, "ButtonAutoSend", 352, 464, 105, 25,
                                             QStringLiteral("自動送信（1秒間隔）"));
    ButtonAutoSendStop = MakeButton<QPushButton>(w, "ButtonAutoSendStop", 352, 496, 105, 25,
                                                 QStringLiteral("自動送信停止"));
    ButtonAutoSendStop->setEnabled(false);
    GroupBox1 = MakeGroup(w, "GroupBox1", 8, 424, 169, 89, QStringLiteral("送信先"));
    RadioButtonSendTgt = MakeButton<QRadioButton>(GroupBox1, "RadioButtonSendTgt", 8, 16, 65, 17,
                                                  QStringLiteral("IP指定"));
    RadioButtonSendBcast = MakeButton<QRadioButton>(GroupBox1, "RadioButtonSendBcast", 8, 56, 113,
                                                    17, QStringLiteral("ブロードキャスト"));
    RadioButtonSendBcast->setChecked(true);
    EditSendIP = MakeEdit(GroupBox1, "EditSendIP", 72, 16, 81, 20, QStringLiteral("192.168.1.7"));
    CheckBoxRecvLogRefresh =
        MakeButton<QCheckBox>(w, "CheckBoxRecvLogRefresh", 512, 8, 193, 17,
                              QStringLiteral("１文受信ごとにログをリフレッシュ"));
    CheckBoxRecvStop1 = MakeButton<QCheckBox>(w, "CheckBoxRecvStop1", 288, 8, 185, 17,
                                              QStringLiteral("データポート(16520)受信停止"));
    ButtonLogClear =
        MakeButton<QPushButton>(w, "ButtonLogClear", 552, 88, 97, 25, QStringLiteral("ログ消去"));
    EditSend = MakeEdit(w, "EditSend", 8, 392, 777, 20,
                        text::DecodeCp932(sending::BuildDataMessage("192.168.1.1")));
    CheckBoxCCMFilterEnabled = MakeButton<QCheckBox>(w, "CheckBoxCCMFilterEnabled", 24, 64, 121, 17,
                                                     QStringLiteral("指定CCMのみ受信"));
    EditCCM = MakeEdit(w, "EditCCM", 152, 64, 121, 20, QStringLiteral("InAirHumid"));
    CSpinMaxLog = MakeSpin(w, "CSpinMaxLog", 712, 56, 57, 21, 0, 1000, 300);
    CheckBoxRecvStop2 = MakeButton<QCheckBox>(w, "CheckBoxRecvStop2", 288, 40, 209, 25,
                                              QStringLiteral("問い合わせポート(16521)受信停止"));
    CheckBoxRecvStop3 = MakeButton<QCheckBox>(w, "CheckBoxRecvStop3", 288, 80, 217, 17,
                                              QStringLiteral("スキャンポート(16529)受信停止"));
    CheckIPIgnoreEnabled = MakeButton<QCheckBox>(w, "CheckIPIgnoreEnabled", 24, 32, 97, 17,
                                                 QStringLiteral("指定IPを無視"));
    CheckBoxCCMIgnoreEnabled = MakeButton<QCheckBox>(w, "CheckBoxCCMIgnoreEnabled", 24, 88, 113, 17,
                                                     QStringLiteral("指定CCMを無視"));
    EditIgnoreIP = MakeEdit(w, "EditIgnoreIP", 152, 32, 121, 20, QStringLiteral("192.168.1.7"));
    EditIgnoreCCM = MakeEdit(w, "EditIgnoreCCM", 152, 88, 121, 20, QStringLiteral("InAirHumid"));
    CheckBoxWriteLog = MakeButton<QCheckBox>(w, "CheckBoxWriteLog", 512, 32, 137, 17,
                                             QStringLiteral("ログのファイル出力"));
    GroupBox2 = MakeGroup(w, "GroupBox2", 184, 424, 161, 89, QStringLiteral("送信ポート"));
    RadioSendDataPort = MakeButton<QRadioButton>(GroupBox2, "RadioSendDataPort", 8, 16, 145, 17,
                                                 QStringLiteral("データポート(16520)"));
    RadioSendDataPort->setChecked(true);
    RadioSendReqPort = MakeButton<QRadioButton>(GroupBox2, "RadioSendReqPort", 8, 40, 145, 17,
                                                QStringLiteral("問い合わせポート(16521)"));
    RadioSendScanPort = MakeButton<QRadioButton>(GroupBox2, "RadioSendScanPort", 8, 64, 145, 17,
                                                 QStringLiteral("スキャンポート(16529)"));
    GroupBox3 = MakeGroup(w, "GroupBox3", 8, 528, 393, 81, QStringLiteral("スキャンコマンド送信"));
    Label3 = MakeLabel(GroupBox3, "Label3", 256, 55, 49, 12, QStringLiteral("探索CCM"));
    Label7 = MakeLabel(GroupBox3, "Label7", 134, 54, 58, 12, QStringLiteral("要求ページ"));
    ButtonNodeScan = MakeButton<QPushButton>(GroupBox3, "ButtonNodeScan", 8, 16, 105, 25,
                                             QStringLiteral("ノードスキャン"));
    ButtonCCMScan = MakeButton<QPushButton>(GroupBox3, "ButtonCCMScan", 128, 16, 113, 25,
                                            QStringLiteral("CCMスキャン"));
    ButtonSrchCCM = MakeButton<QPushButton>(GroupBox3, "ButtonSrchCCM", 256, 16, 129, 25,
                                            QStringLiteral("CCM提供者サーチ"));
    EditSrchCCM = MakeEdit(GroupBox3, "EditSrchCCM", 311, 50, 73, 20, QStringLiteral("Time"));
    CSpinScanPage = MakeSpin(GroupBox3, "CSpinScanPage", 200, 48, 41, 21, 0, 99, 1);

    TimerAutoSend = new QTimer(this);
    TimerAutoSend->setObjectName(QStringLiteral("TimerAutoSend"));
    TimerAutoSend->setInterval(1000);
    // Coarse timers may fire up to 5 % early; the rate meter and automatic
    // sending count whole seconds.
    TimerAutoSend->setTimerType(Qt::PreciseTimer);
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    Timer1->setTimerType(Qt::PreciseTimer);

    for (QAbstractButton* b : client_->findChildren<QAbstractButton*>()) {
        if (!b->text().isEmpty())
            FitCaption(b);
    }
    // Labels take no focus; buttons are no default buttons.
    for (QLabel* label : {Label1, Label2, Label3, Label4, Label5, Label6, Label7})
        label->setFocusPolicy(Qt::NoFocus);
    for (QPushButton* b : {ButtonSend, ButtonAutoSend, ButtonAutoSendStop, ButtonLogClear,
                           ButtonNodeScan, ButtonCCMScan, ButtonSrchCCM})
        b->setAutoDefault(false);
    // Automation tools find each control by its name, in its description.
    for (QWidget* c : client_->findChildren<QWidget*>()) {
        if (!c->objectName().isEmpty())
            c->setAccessibleDescription(c->objectName());
    }
    NameFields(*this);
}

void TForm1::SetTabOrder() {
    // Tab order counts within each parent; a group's controls follow the group.
    const QList<QWidget*> chain = {MemoLog,
                                   MemoRecv,
                                   EditFilterIP,
                                   CheckBoxFilterEnabled,
                                   ButtonSend,
                                   ButtonAutoSend,
                                   ButtonAutoSendStop,
                                   RadioButtonSendTgt,
                                   RadioButtonSendBcast,
                                   EditSendIP,
                                   CheckBoxRecvLogRefresh,
                                   CheckBoxRecvStop1,
                                   ButtonLogClear,
                                   EditSend,
                                   CheckBoxCCMFilterEnabled,
                                   EditCCM,
                                   CSpinMaxLog,
                                   CheckBoxRecvStop2,
                                   CheckBoxRecvStop3,
                                   CheckIPIgnoreEnabled,
                                   CheckBoxCCMIgnoreEnabled,
                                   EditIgnoreIP,
                                   EditIgnoreCCM,
                                   CheckBoxWriteLog,
                                   RadioSendDataPort,
                                   RadioSendReqPort,
                                   RadioSendScanPort,
                                   ButtonNodeScan,
                                   ButtonCCMScan,
                                   ButtonSrchCCM,
                                   EditSrchCCM,
                                   CSpinScanPage};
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
    Timer1->start();
    SetUpReceiveLog();
    SetUpStation();
}

void TForm1::TakeFocus(QAbstractButton* button) {
    // A press takes the keyboard focus first, however it came: the mouse, a
    // key, an accessibility tool's press action. A spin edit it leaves applies
    // its leave rule, also where the window is not active and Qt sends no
    // focus events.
    QWidget* previous = button->window()->focusWidget();
    if (previous == button)
        return;
    button->setFocus(Qt::OtherFocusReason);
    for (QWidget* w = previous; w; w = w->parentWidget()) {
        if (auto* spin = qobject_cast<ui::SpinEdit*>(w)) {
            spin->Leave();
            break;
        }
    }
}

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
    EditSend->setText(text::DecodeCp932(sending::BuildDataMessage(LocalAddresses[0])));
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
    event->accept();
}

void TForm1::setVisible(bool visible) {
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
    if (frame.width() <= 0 && frame.height() <= 0)
        return;
    const QSize client(std::max(kClientWidth, kOuterWidth - frame.width()),
                       std::max(kClientHeight, kOuterHeight - frame.height()));
    if (client != size())
        resize(client);
}

void TForm1::CenterOnDesktop() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect desktop = screen->virtualGeometry();
    QSize outer = frameGeometry().size();
    if (!isVisible())
        outer = size();
    centredFor_ = outer;
    const int left = std::max(0, (desktop.width() - outer.width()) / 2);
    const int top = std::max(0, (desktop.height() - outer.height()) / 2);
    move(desktop.left() + left, desktop.top() + top);
}

void TForm1::AddLog(const QString& message) {
    MemoLog->AppendLine(text::TimeStamp() + text::EncodeCp932(message));
    while (MemoLog->LineCount() > kMaxStatusLines)
        MemoLog->RemoveFirstLine();
}

void TForm1::Timer1Timer(QObject*) {
    Label5->setText(QString::number(PacketCount) + QStringLiteral("packet/秒"));
    FitLabel(Label5);
    PacketCount = 0;
}

void TForm1::CollectLocalAddresses() {
    LocalAddresses.fill(QByteArrayLiteral("127.0.0.1"));
    try {
        const auto own = app::OwnAddresses(addressSource_);
        if (!own)
            return;
        int n = 0;
        for (std::uint32_t a : *own) {
            if (n == kLocalAddressSlots)
                break;
            LocalAddresses[static_cast<size_t>(n)] = net::AddressText(a);
            ++n;
        }
        // Listed only when the count changed; AddLog trims these lines later.
        if (n != LocalAddressCount) {
            const QByteArray prefix = text::EncodeCp932(QStringLiteral("自分のIPアドレス:"));
            for (int k = 0; k < n; ++k)
                MemoLog->AppendLine(prefix + LocalAddresses[static_cast<size_t>(k)]);
        }
        LocalAddressCount = n;
    } catch (...) {
        // Discovery fails silently and keeps what it had stored.
    }
}
