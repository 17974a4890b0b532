// The window's controls as the operator meets them, and the failure rules.
#include "window_fixture.h"

#include "app/desktopsession.h"
#include "send/messages.h"

#include <QAccessibleActionInterface>
#include <QClipboard>
#include <QMenu>

#include <algorithm>
#include <functional>

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QTimer>

namespace {

// Chooses the widget class that IsKind demands and the property that TextOf reads; a new kind
// needs a case in both switches.
enum class Kind { Label, Memo, Edit, CheckBox, RadioButton, GroupBox, Button, Spin };

// One row of the expected window. Places are relative to the parent, as QWidget::geometry gives
// them: EditSendIP at 72, 16 inside GroupBox1 at 8, 424 stands at 80, 440 of the client area.
struct Control {
    const char* name;
    Kind kind;
    const char* parent; // "" = the client area
    int left, top, width, height;
    // Null where the row doesn't state the text: an Edit is then compared with kEditSend and a
    // Memo's text isn't compared. An empty string is a real expectation, so MemoRecv must start
    // empty.
    const char* text; // caption or text, UTF-8
    bool enabled;
    bool checked;
};

const char* kEditSend =
    "<?xml version=\"1.0\"?><UECS ver=\"1.00-E10\"><DATA type=\"InAirTemp\" "
    "room=\"0\" region=\"0\" order=\"0\" priority=\"30\">20.0</DATA><IP>127.0.0.1"
    "</IP></UECS>";

// Names are the widgets' object names, by which the tests find them. The farthest right edge is
// 785 (MemoRecv, 8 + 777) and the lowest bottom edge 609 (MemoLog, 416 + 193); the client area and
// scroll bar tests use these two numbers, so moving an outer control means changing them too.
const Control kControls[] = {
    {"Label1", Kind::Label, "", 8, 112, 36, 12, "受信文", true, false},
    {"Label2", Kind::Label, "", 8, 376, 36, 12, "送信文", true, false},
    {"Label4", Kind::Label, "", 688, 88, 48, 12, "受信速度", true, false},
    {"Label5", Kind::Label, "", 704, 104, 6, 12, "0", true, false},
    {"Label6", Kind::Label, "", 625, 61, 81, 12, "ログの最大行数", true, false},
    {"MemoLog", Kind::Memo, "", 464, 416, 321, 193, nullptr, true, false},
    {"MemoRecv", Kind::Memo, "", 8, 128, 777, 241, "", true, false},
    {"EditFilterIP", Kind::Edit, "", 152, 8, 121, 20, "192.168.1.7", true, false},
    {"CheckBoxFilterEnabled", Kind::CheckBox, "", 24, 8, 105, 17, "指定IPのみ受信", true, false},
    {"ButtonSend", Kind::Button, "", 352, 432, 105, 25, "１回送信", true, false},
    {"ButtonAutoSend", Kind::Button, "", 352, 464, 105, 25, "自動送信（1秒間隔）", true, false},
    {"ButtonAutoSendStop", Kind::Button, "", 352, 496, 105, 25, "自動送信停止", false, false},
    {"GroupBox1", Kind::GroupBox, "", 8, 424, 169, 89, "送信先", true, false},
    {"RadioButtonSendTgt", Kind::RadioButton, "GroupBox1", 8, 16, 65, 17, "IP指定", true, false},
    {"RadioButtonSendBcast", Kind::RadioButton, "GroupBox1", 8, 56, 113, 17, "ブロードキャスト",
     true, true},
    {"EditSendIP", Kind::Edit, "GroupBox1", 72, 16, 81, 20, "192.168.1.7", true, false},
    {"CheckBoxRecvLogRefresh", Kind::CheckBox, "", 512, 8, 193, 17,
     "１文受信ごとにログをリフレッシュ", true, false},
    {"CheckBoxRecvStop1", Kind::CheckBox, "", 288, 8, 185, 17, "データポート(16520)受信停止", true,
     false},
    {"ButtonLogClear", Kind::Button, "", 552, 88, 97, 25, "ログ消去", true, false},
    {"EditSend", Kind::Edit, "", 8, 392, 777, 20, nullptr, true, false},
    {"CheckBoxCCMFilterEnabled", Kind::CheckBox, "", 24, 64, 121, 17, "指定CCMのみ受信", true,
     false},
    {"EditCCM", Kind::Edit, "", 152, 64, 121, 20, "InAirHumid", true, false},
    {"CSpinMaxLog", Kind::Spin, "", 712, 56, 57, 21, "300", true, false},
    {"CheckBoxRecvStop2", Kind::CheckBox, "", 288, 40, 209, 25, "問い合わせポート(16521)受信停止",
     true, false},
    {"CheckBoxRecvStop3", Kind::CheckBox, "", 288, 80, 217, 17, "スキャンポート(16529)受信停止",
     true, false},
    {"CheckIPIgnoreEnabled", Kind::CheckBox, "", 24, 32, 97, 17, "指定IPを無視", true, false},
    {"CheckBoxCCMIgnoreEnabled", Kind::CheckBox, "", 24, 88, 113, 17, "指定CCMを無視", true, false},
    {"EditIgnoreIP", Kind::Edit, "", 152, 32, 121, 20, "192.168.1.7", true, false},
    {"EditIgnoreCCM", Kind::Edit, "", 152, 88, 121, 20, "InAirHumid", true, false},
    {"CheckBoxWriteLog", Kind::CheckBox, "", 512, 32, 137, 17, "ログのファイル出力", true, false},
    {"GroupBox2", Kind::GroupBox, "", 184, 424, 161, 89, "送信ポート", true, false},
    {"RadioSendDataPort", Kind::RadioButton, "GroupBox2", 8, 16, 145, 17, "データポート(16520)",
     true, true},
    {"RadioSendReqPort", Kind::RadioButton, "GroupBox2", 8, 40, 145, 17, "問い合わせポート(16521)",
     true, false},
    {"RadioSendScanPort", Kind::RadioButton, "GroupBox2", 8, 64, 145, 17, "スキャンポート(16529)",
     true, false},
    {"GroupBox3", Kind::GroupBox, "", 8, 528, 393, 81, "スキャンコマンド送信", true, false},
    {"Label3", Kind::Label, "GroupBox3", 256, 55, 49, 12, "探索CCM", true, false},
    {"Label7", Kind::Label, "GroupBox3", 134, 54, 58, 12, "要求ページ", true, false},
    {"ButtonNodeScan", Kind::Button, "GroupBox3", 8, 16, 105, 25, "ノードスキャン", true, false},
    {"ButtonCCMScan", Kind::Button, "GroupBox3", 128, 16, 113, 25, "CCMスキャン", true, false},
    {"ButtonSrchCCM", Kind::Button, "GroupBox3", 256, 16, 129, 25, "CCM提供者サーチ", true, false},
    {"EditSrchCCM", Kind::Edit, "GroupBox3", 311, 50, 73, 20, "Time", true, false},
    {"CSpinScanPage", Kind::Spin, "GroupBox3", 200, 48, 41, 21, "1", true, false},
};

// The casts aren't checked, so kind must be the widget's true class, as IsKind tells. The three
// button kinds share QAbstractButton's text, a group box has a title instead, and a memo gives its
// lines joined with "\n".
QString TextOf(QWidget* w, Kind kind) {
    switch (kind) {
    case Kind::Label: return static_cast<QLabel*>(w)->text();
    case Kind::Edit: return static_cast<QLineEdit*>(w)->text();
    case Kind::CheckBox:
    case Kind::RadioButton:
    case Kind::Button: return static_cast<QAbstractButton*>(w)->text();
    case Kind::GroupBox: return static_cast<QGroupBox*>(w)->title();
    case Kind::Spin: return static_cast<ui::SpinEdit*>(w)->text();
    case Kind::Memo: return static_cast<ui::LineMemo*>(w)->Text();
    }
    return {};
}

// qobject_cast gives null for another class, which turns into false; a subclass passes. Button
// asks for QPushButton, so a QToolButton such as a spin edit's arrow doesn't count.
bool IsKind(QWidget* w, Kind kind) {
    switch (kind) {
    case Kind::Label: return qobject_cast<QLabel*>(w);
    case Kind::Memo: return qobject_cast<ui::LineMemo*>(w);
    case Kind::Edit: return qobject_cast<QLineEdit*>(w);
    case Kind::CheckBox: return qobject_cast<QCheckBox*>(w);
    case Kind::RadioButton: return qobject_cast<QRadioButton*>(w);
    case Kind::GroupBox: return qobject_cast<QGroupBox*>(w);
    case Kind::Button: return qobject_cast<QPushButton*>(w);
    case Kind::Spin: return qobject_cast<ui::SpinEdit*>(w);
    }
    return false;
}

class Controls : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // Discovery with no answer, so EditSend holds the 127.0.0.1 message.
        Make();
        app::AddressSource none;
        none.hostName = [] { return std::optional<QByteArray>(); };
        form->SetAddressSource(none);
        form->show();
        // Focus and key tests need the window to be active, and activation arrives by events, so
        // it is waited for. A failed ASSERT here keeps the test body from running.
        QApplication::setActiveWindow(form.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
};

// Finds each row's widget by object name at any depth and then checks its parent, so a control
// moved into another group box fails even at the same coordinates. Mismatches are EXPECTs, which
// let one run report them for all rows; a missing widget ends the test, since nothing could be
// read from it.
TEST_F(Controls, EveryControlAsDesigned) {
    for (const auto& c : kControls) {
        SCOPED_TRACE(c.name);
        auto* w = form->findChild<QWidget*>(QLatin1String(c.name));
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(IsKind(w, c.kind)) << w->metaObject()->className();
        const QString parent = *c.parent ? QLatin1String(c.parent) : QStringLiteral("ClientArea");
        ASSERT_NE(w->parentWidget(), nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), parent);
        if (c.kind == Kind::Label) {
            // A label sizes itself to its caption (CaptionsShowWhole).
            EXPECT_EQ(w->pos(), QPoint(c.left, c.top));
            EXPECT_GE(w->height(), c.height);
        } else {
            EXPECT_EQ(w->geometry(), QRect(c.left, c.top, c.width, c.height));
        }
        // Three cases: the row's own text; kEditSend for EditSend, whose row has null; and for
        // MemoLog its present text, which the next condition leaves uncompared.
        const QString expected = c.text                 ? QString::fromUtf8(c.text)
                                 : c.kind == Kind::Edit ? QString::fromLatin1(kEditSend)
                                                        : TextOf(w, c.kind);
        if (c.kind != Kind::Memo || c.text)
            EXPECT_EQ(TextOf(w, c.kind), expected);
        EXPECT_EQ(w->isEnabled(), c.enabled);
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && c.kind != Kind::Button)
            EXPECT_EQ(b->isChecked(), c.checked);
    }
    EXPECT_FALSE(form->TimerAutoSend->isActive());
    EXPECT_EQ(form->TimerAutoSend->interval(), 1000);
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_EQ(form->Timer1->interval(), 1000);
    // Coarse timers may fire 5 % early; both count whole seconds.
    EXPECT_EQ(form->TimerAutoSend->timerType(), Qt::PreciseTimer);
    EXPECT_EQ(form->Timer1->timerType(), Qt::PreciseTimer);
    EXPECT_EQ(form->CSpinMaxLog->MinValue(), 0);
    EXPECT_EQ(form->CSpinMaxLog->MaxValue(), 1000);
    EXPECT_EQ(form->CSpinScanPage->MinValue(), 0);
    EXPECT_EQ(form->CSpinScanPage->MaxValue(), 99);
    // 42 visible parts and the two timers.
    EXPECT_EQ(std::size(kControls) + 2, 44u);
}

// Looks at the window as an outside tool would, through Qt's accessibility interfaces. The object
// name is the Description, a stable handle whatever the caption says; the caption is the Name; and
// typed text is the Value, which for spin edits comes from SpinEditAccessible. A memo must have a
// Name, but its wording isn't compared.
TEST_F(Controls, AutomationToolsSeeNameCaptionPlaceAndText) {
    for (const auto& c : kControls) {
        SCOPED_TRACE(c.name);
        auto* w = form->findChild<QWidget*>(QLatin1String(c.name));
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(QAccessible::Description), QLatin1String(c.name));
        EXPECT_FALSE(a->text(QAccessible::Name).isEmpty());
        if (c.kind == Kind::Edit || c.kind == Kind::Spin)
            EXPECT_EQ(a->text(QAccessible::Value), TextOf(w, c.kind));
        else if (c.kind != Kind::Memo)
            EXPECT_EQ(a->text(QAccessible::Name), TextOf(w, c.kind));
        // The place on screen; a check box reports its box and caption only.
        const QRect place(w->mapToGlobal(QPoint(0, 0)),
                          c.kind == Kind::Label ? w->size() : QSize(c.width, c.height));
        // rect() is in screen coordinates, hence the mapping above. Containment lets the box and
        // caption be narrower than the control, but not reach outside it.
        if (c.kind == Kind::CheckBox || c.kind == Kind::RadioButton)
            EXPECT_TRUE(place.contains(a->rect()));
        else
            EXPECT_EQ(a->rect(), place);
    }
}

TEST_F(Controls, CaptionFontAndClientArea) {
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Tolvane\u3000Ver2.0"));
    EXPECT_EQ(form->font().pixelSize(), 12);
    // Qt tries the families in order, so IPAPGothic further down the list serves machines without
    // the first one. value(0) gives an empty string if the list is empty, so the check fails
    // without a crash.
    EXPECT_EQ(form->font().families().value(0), QStringLiteral("ＭＳ Ｐゴシック"));
    EXPECT_TRUE(form->font().families().contains(QStringLiteral("IPAPGothic")));
    // The client area fills the window, never smaller than the controls' area.
    auto* scroll = form->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // The scroll area stretches the client area to its viewport, so a large window shows no strip
    // outside it; below 785 x 609 it must stop shrinking.
    EXPECT_EQ(form->ClientArea()->size(), scroll->viewport()->size());
    EXPECT_GE(form->ClientArea()->width(), 785);
    EXPECT_GE(form->ClientArea()->height(), 609);
    // Every control lies inside the client area.
    for (QWidget* w : form->ClientArea()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        EXPECT_TRUE(QRect(QPoint(0, 0), form->ClientArea()->size()).contains(w->geometry()))
            << w->objectName().toStdString();
}

struct ScrollCase {
    int width, height; // of the window's client area
    bool horizontal, vertical;
};

// 785 x 609 is the smallest size without bars. 784 x 609 is one pixel too narrow, yet needs both:
// the horizontal bar takes its height from the 609, which then no longer hold the controls. 700 x
// 700 and 900 x 500 need one bar each, as the other direction has 91 and 115 pixels to spare for
// it.
TEST_F(Controls, ScrollBarsOnlyWhenSmallerThanTheControlsArea) {
    // The controls cover 785 x 609; the design's margins beyond them may go.
    const ScrollCase cases[] = {
        {793, 617, false, false},   {786, 610, false, false}, {785, 609, false, false},
        {1400, 1000, false, false}, {700, 700, true, false},  {900, 500, false, true},
        {784, 609, true, true},     {400, 300, true, true},
    };
    auto* scroll = form->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        form->resize(c.width, c.height);
        QApplication::processEvents();
        EXPECT_EQ(scroll->horizontalScrollBar()->isVisible(), c.horizontal);
        EXPECT_EQ(scroll->verticalScrollBar()->isVisible(), c.vertical);
        // Resizing moves and stretches nothing.
        EXPECT_EQ(form->ButtonSend->geometry(), QRect(352, 432, 105, 25));
        EXPECT_EQ(form->MemoRecv->geometry(), QRect(8, 128, 777, 241));
        EXPECT_EQ(form->MemoLog->geometry(), QRect(464, 416, 321, 193));
    }
}

TEST_F(Controls, CaptionsShowWhole) {
    // With the installed face (IPAPGothic), at this run's scale: every caption
    // fits its control.
    QStringList cut;
    // Takes in the controls inside group boxes too. A spin edit's arrow buttons have no text, so
    // they fall through to the skip, as line edits and memos do.
    for (QWidget* w : form->ClientArea()->findChildren<QWidget*>()) {
        int needed = 0;
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty()) {
            QStyleOptionButton opt;
            opt.initFrom(b);
            opt.text = b->text();
            const auto element = qobject_cast<QCheckBox*>(w)      ? QStyle::SE_CheckBoxContents
                                 : qobject_cast<QRadioButton*>(w) ? QStyle::SE_RadioButtonContents
                                                                  : QStyle::SE_PushButtonContents;
            // The style tells how much of the control is left for the caption; the rest is frame
            // or indicator. With a width of 105, a contents area of 85 and a caption of 90, 20 +
            // 90 = 110 pixels are needed and the caption counts as cut.
            const QRect room = w->style()->subElementRect(element, &opt, w);
            needed = w->width() - room.width() + w->fontMetrics().horizontalAdvance(b->text());
        } else if (qobject_cast<QLabel*>(w)) {
            needed = w->sizeHint().width();
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            needed = g->minimumSizeHint().width();
        } else {
            continue;
        }
        // The list gathers every control that fails, so one run shows all of them. Width goes
        // first and a control is listed once; the height may be one pixel less than the font's
        // before it counts.
        if (needed > w->width())
            cut << QStringLiteral("%1 needs %2, has %3")
                       .arg(w->objectName())
                       .arg(needed)
                       .arg(w->width());
        else if (w->height() < w->fontMetrics().height() - 1)
            cut << QStringLiteral("%1 is %2 high").arg(w->objectName()).arg(w->height());
    }
    EXPECT_TRUE(cut.isEmpty()) << cut.join(QStringLiteral("; ")).toStdString();
    // A rate of many digits fits too.
    form->PacketCount = 1234567;
    // Runs the handler at once instead of waiting a second for the timer. The design gives Label5
    // 6 pixels for "0", so it must grow with its text.
    form->Timer1Timer(form->Timer1);
    EXPECT_GE(form->Label5->width(), form->Label5->sizeHint().width());
}

TEST_F(Controls, FocusStartsInMemoLogAndTabFollowsTheDesign) {
    // The first Tab goes on from here, so 28 presses visit the whole ring and end in MemoLog
    // again. ButtonAutoSendStop is missing from the list because it starts disabled, and
    // RadioButtonSendTgt because RadioButtonSendBcast is the checked one of its group.
    EXPECT_EQ(QApplication::focusWidget(), form->MemoLog);
    // Tab visits each enabled control in its parent's order; of a radio group
    // only the checked button is a stop.
    const QStringList expected = {QStringLiteral("MemoRecv"),
                                  QStringLiteral("EditFilterIP"),
                                  QStringLiteral("CheckBoxFilterEnabled"),
                                  QStringLiteral("ButtonSend"),
                                  QStringLiteral("ButtonAutoSend"),
                                  QStringLiteral("RadioButtonSendBcast"),
                                  QStringLiteral("EditSendIP"),
                                  QStringLiteral("CheckBoxRecvLogRefresh"),
                                  QStringLiteral("CheckBoxRecvStop1"),
                                  QStringLiteral("ButtonLogClear"),
                                  QStringLiteral("EditSend"),
                                  QStringLiteral("CheckBoxCCMFilterEnabled"),
                                  QStringLiteral("EditCCM"),
                                  QStringLiteral("CSpinMaxLog"),
                                  QStringLiteral("CheckBoxRecvStop2"),
                                  QStringLiteral("CheckBoxRecvStop3"),
                                  QStringLiteral("CheckIPIgnoreEnabled"),
                                  QStringLiteral("CheckBoxCCMIgnoreEnabled"),
                                  QStringLiteral("EditIgnoreIP"),
                                  QStringLiteral("EditIgnoreCCM"),
                                  QStringLiteral("CheckBoxWriteLog"),
                                  QStringLiteral("RadioSendDataPort"),
                                  QStringLiteral("ButtonNodeScan"),
                                  QStringLiteral("ButtonCCMScan"),
                                  QStringLiteral("ButtonSrchCCM"),
                                  QStringLiteral("EditSrchCCM"),
                                  QStringLiteral("CSpinScanPage"),
                                  QStringLiteral("MemoLog")};
    QStringList seen;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* f = QApplication::focusWidget();
        // The spin edits take the focus in their line edit.
        if (f && qobject_cast<ui::SpinEdit*>(f->parentWidget()))
            f = f->parentWidget();
        seen << (f ? f->objectName() : QStringLiteral("<none>"));
    }
    EXPECT_EQ(seen, expected);
}

// Qt makes radio buttons exclusive among those with the same parent, so the group boxes keep the
// two groups apart. Each click must clear its own group's default and leave the choice in the
// other group as it was.
TEST_F(Controls, RadioGroupsAreIndependent) {
    QTest::mouseClick(form->RadioSendScanPort, Qt::LeftButton);
    EXPECT_TRUE(form->RadioSendScanPort->isChecked());
    EXPECT_FALSE(form->RadioSendDataPort->isChecked());
    EXPECT_TRUE(form->RadioButtonSendBcast->isChecked());
    QTest::mouseClick(form->RadioButtonSendTgt, Qt::LeftButton);
    EXPECT_TRUE(form->RadioButtonSendTgt->isChecked());
    EXPECT_FALSE(form->RadioButtonSendBcast->isChecked());
    EXPECT_TRUE(form->RadioSendScanPort->isChecked());
}

// Three ways to press the button without the focus moving to another control of the window.
// SpinEdit's focus-out rule then doesn't clamp the typed 150, so the press itself must bring it
// into range before the page number goes out.
TEST_F(Controls, APressedScanButtonReadsThePageInRangeHoweverItIsPressed) {
    // Directed to this machine: the window's own scan port receives the request.
    form->RadioButtonSendTgt->setChecked(true);
    form->EditSendIP->setText(QStringLiteral("127.0.0.1"));
    QWidget elsewhere;
    struct Way {
        const char* name;
        std::function<void()> press;
    };
    const Way ways[] = {
        {"click() with the focus in the spin edit", [&] { form->ButtonCCMScan->click(); }},
        {"an accessibility tool's press action",
         [&] {
             QAccessibleInterface* a = QAccessible::queryAccessibleInterface(form->ButtonCCMScan);
             ASSERT_NE(a, nullptr);
             ASSERT_NE(a->actionInterface(), nullptr);
             a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
         }},
        {"click() while another window is active",
         [&] {
             elsewhere.show();
             QApplication::setActiveWindow(&elsewhere);
             ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
             form->ButtonCCMScan->click();
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // Needed before setFocus, which gives the keyboard focus only in an active window; with it
        // here, the ways can be reordered although the last one activates another window.
        QApplication::setActiveWindow(form.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        form->CSpinScanPage->setFocus();
        form->CSpinScanPage->Editor()->selectAll();
        QTest::keyClicks(form->CSpinScanPage->Editor(), QStringLiteral("150"));
        // Typing isn't clamped, so 150 must still stand here; otherwise the checks below would
        // prove nothing.
        ASSERT_EQ(form->CSpinScanPage->text(), QStringLiteral("150"));
        const qsizetype lines = form->MemoRecv->LineCount();
        way.press();
        ASSERT_TRUE(testing_support::PumpUntil([&] { return form->MemoRecv->LineCount() > lines; }))
            << "no request arrived";
        // The request is checked as received, over the loopback network: page 99 is the upper
        // bound of CSpinScanPage. The last line is compared, so the request must be the newest
        // text in the memo.
        EXPECT_EQ(form->MemoRecv->LineBytes(form->MemoRecv->LineCount() - 1),
                  sending::BuildCCMScanMessage(99));
        EXPECT_EQ(form->CSpinScanPage->text(), QStringLiteral("99"));
        EXPECT_TRUE(errors.empty());
        elsewhere.hide();
    }
}

TEST_F(Controls, PastedLinesJoinInEveryEdit) {
    const QString pasted = QStringLiteral("<UECS>\r\n温度\n20\r</UECS>\r\n");
    QList<QLineEdit*> edits = form->findChildren<QLineEdit*>();
    ASSERT_EQ(edits.size(), 9); // seven edits and the two spin edits' own
    for (QLineEdit* edit : edits) {
        const QString name = edit->parentWidget()->objectName() + u'/' + edit->objectName();
        SCOPED_TRACE(name.toStdString());
        const bool spin = qobject_cast<ui::SpinEdit*>(edit->parentWidget());
        // Spin edits get digits, which stay a number once joined. Their event filter lets Ctrl+V
        // through, as it checks typed characters only without Ctrl, Alt or Meta.
        QApplication::clipboard()->setText(spin ? QStringLiteral("1\r\n2\n") : pasted);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(edit->text(),
                  spin ? QStringLiteral("12") : QStringLiteral("<UECS>温度20</UECS>"));
        // Pasted in the middle, the caret stays after what was pasted.
        if (!spin) {
            edit->setText(QStringLiteral("ab"));
            // Pasting "x\ny\n" at 1 makes "ax\ny\nb" with the caret at 5; the validator drops the
            // two breaks before it, so the caret moves to 3.
            edit->setCursorPosition(1);
            QApplication::clipboard()->setText(QStringLiteral("x\ny\n"));
            QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
            EXPECT_EQ(edit->text(), QStringLiteral("axyb"));
            EXPECT_EQ(edit->cursorPosition(), 3);
        }
    }
}

TEST_F(Controls, QtsOwnTextsAreJapanese) {
    // Comes before the menu is built, since the menu's texts are translated when it is created.
    const auto translator = app::InstallQtTranslations();
    ASSERT_NE(translator, nullptr) << "qtbase_ja not found (Debian package qt6-translations-l10n)";
    std::unique_ptr<QMenu> menu(form->EditSend->createStandardContextMenu());
    QStringList texts;
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            texts << action->text();
    ASSERT_FALSE(texts.isEmpty());
    for (const QString& english : {QStringLiteral("&Undo"), QStringLiteral("&Paste"),
                                   QStringLiteral("Select All"), QStringLiteral("&Copy")})
        EXPECT_FALSE(texts.contains(english)) << texts.join(u'|').toStdString();
    // Kana and the common kanji lie above U+3000, plain Latin text below it, so one such character
    // shows that a translation was used.
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString& t) {
        return std::any_of(t.begin(), t.end(), [](QChar c) { return c.unicode() >= 0x3000; });
    })) << texts.join(u'|').toStdString();
}

// Input and expected output for both dialog tests; message holds a program path in TitleRule.
struct TextRuleCase {
    const char* message;
    const char* shown;
};

// The end of the message decides: a full stop follows a final letter or digit, including the
// Japanese long-vowel mark, while a closing bracket, "!" or an earlier full stop stay as they are.
// An empty message stays empty, and inner line breaks are kept.
TEST(ErrorDialog, TextRule) {
    const TextRuleCase cases[] = {
        {"Host not found", "Host not found."},
        {"Done.", "Done."},
        {"(code 5)", "(code 5)"},
        {"Stop!", "Stop!"},
        {"port 16520", "port 16520."},
        {"ポート", "ポート."},
        {"", ""},
        {"Socket Error # 101\r\nNetwork is unreachable.",
         "Socket Error # 101\r\nNetwork is unreachable."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(app::ErrorText(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown));
    }
}

// The title is the file name after the last slash, up to its first dot: "a.b.c" gives "a" and
// ".hidden" gives nothing. After the first letter it goes to lower case, so TOLVANE becomes
// Tolvane, while tolvane keeps its small first letter.
TEST(ErrorDialog, TitleRule) {
    const TextRuleCase cases[] = {
        {"tolvane", "tolvane"},
        {"/usr/bin/Tolvane.exe", "Tolvane"},
        {"a.b.c", "a"},
        {"./build/TOLVANE", "Tolvane"},
        {"x", "x"},
        {".hidden", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(app::TitleFromProgramPath(QString::fromUtf8(c.message)),
                  QString::fromUtf8(c.shown));
    }
}

TEST_F(Controls, GuardShowsWhatAHandlerThrowsAndTheWindowGoesOn) {
    // An empty address with directed sending makes the send fail, which gives the handler
    // something to throw.
    form->RadioButtonSendTgt->setChecked(true);
    form->EditSendIP->clear();
    QTest::mouseClick(form->ButtonSend, Qt::LeftButton);
    // Shown once the click has returned to the event loop.
    EXPECT_TRUE(errors.empty());
    ASSERT_TRUE(testing_support::PumpUntil([&] { return !errors.empty(); }));
    // Time for a second report of the same click to turn up; the count of one below would miss it
    // otherwise.
    testing_support::PumpFor(50);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], QStringLiteral("Socket Error # 11001\r\nHost not found."));
    EXPECT_EQ(titles[0], app::ApplicationTitle());
    EXPECT_EQ(titles[0], QStringLiteral("window_test"));
    EXPECT_TRUE(form->ButtonSend->isEnabled());
}

} // namespace
