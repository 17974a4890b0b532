// The window's controls as the operator meets them, and the failure rules.
#include "window_fixture.h"

#include "app/controltable.h"
#include "app/desktopsession.h"
#include "uecs/messages.h"

#include <QAccessibleActionInterface>
#include <QClipboard>
#include <QMenu>

#include <algorithm>
#include <functional>
#include <utility>
#include <variant>
#include <vector>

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

// Compared as a literal string in EveryControlAsDesigned, so attribute order, spacing and the
// "20.0" format all count. The IP element depends on the address source that SetUp installs.
const char* kEditSend =
    "<?xml version=\"1.0\"?><UECS ver=\"1.00-E10\"><DATA type=\"InAirTemp\" "
    "room=\"0\" region=\"0\" order=\"0\" priority=\"30\">20.0</DATA><IP>127.0.0.1"
    "</IP></UECS>";

// What a control shows as its text, whatever its class.
QString TextOf(QWidget* w) {
    // The casts run in turn and the first match wins. A null or unlisted widget falls through them
    // all to the empty string at the end.
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return edit->text();
    // Push buttons, check boxes and radio buttons all derive from QAbstractButton, so this one
    // branch serves the three.
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    if (auto* group = qobject_cast<QGroupBox*>(w))
        return group->title();
    // A SpinEdit is a plain QWidget that holds a line edit, so the QLineEdit branch above does not
    // catch it.
    if (auto* spin = qobject_cast<ui::SpinEdit*>(w))
        return spin->text();
    if (auto* memo = qobject_cast<ui::LineMemo*>(w))
        return memo->Text();
    // An unhandled class reads as empty, which would also match an empty expected text. A new kind
    // of control with a text needs its own branch here.
    return {};
}

// The four numbers are left, top, width and height, not two corners: {8, 528, 393, 81} ends at
// right edge 401 and bottom edge 609, both exclusive.
QRect Geometry(const app::ControlRow& row) {
    return {row.geometry.left, row.geometry.top, row.geometry.width, row.geometry.height};
}

// The row's field is a variant of member pointers, so the alternative it holds tells the control's
// type without looking the object up.
bool IsTimer(const app::ControlRow& row) {
    return std::holds_alternative<QTimer * TForm1::*>(row.field);
}

// The window's widgets from the table, each with its row.
std::vector<std::pair<const app::ControlRow*, QWidget*>> Widgets(const TForm1& form) {
    // The pairs keep the table's order, and the row pointers refer into app::kControls itself. A
    // widget that is not found gives a null second member, so callers check it before use.
    std::vector<std::pair<const app::ControlRow*, QWidget*>> widgets;
    for (const auto& row : app::kControls) {
        // Timers are left out because they are not widgets: the lookup as QWidget would return
        // null for them. The name's length is passed along, so the lookup does not rely on a
        // terminating zero.
        if (!IsTimer(row))
            widgets.emplace_back(&row, form.findChild<QWidget*>(QLatin1String(
                                           row.name.data(), qsizetype(row.name.size()))));
    }
    return widgets;
}

// Gives each test a form that is already shown and active, on top of what WindowTest prepares.
// Tests of plain functions further down use TEST instead and need no window.
class Controls : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // Discovery with no answer, so EditSend holds the 127.0.0.1 message.
        Make();
        // The source is set before show(), because showing the form fills EditSend with a message
        // that contains the address. Set afterwards, it would come too late for the text in
        // kEditSend.
        app::AddressSource none;
        none.hostName = [] { return std::optional<QByteArray>(); };
        form->SetAddressSource(none);
        form->show();
        QApplication::setActiveWindow(form.get());
        // Focus and key tests need the active window, and activation arrives through the event
        // loop. A fatal failure in SetUp makes GoogleTest skip the test body.
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
};

TEST_F(Controls, EveryControlAsDesigned) {
    // Every control of the window's table, built as its row says: found by its
    // name, held in its field, in its parent at its place, with its text and
    // state.
    QStringList names;
    // ASSERT ends the whole test at the first missing object, while EXPECT lets the remaining rows
    // be checked. The trace adds the row's name to each failure message.
    for (const auto& row : app::kControls) {
        const QString name = QString::fromLatin1(row.name.data(), qsizetype(row.name.size()));
        SCOPED_TRACE(name.toStdString());
        names << name;
        // Looked up as QObject rather than QWidget so that the two timers are found as well; the
        // search goes down through the group boxes.
        QObject* object = form->findChild<QObject*>(name);
        ASSERT_NE(object, nullptr);
        // The name and the form's member must lead to the same object; a member left pointing at
        // another control would show here.
        EXPECT_EQ(app::ControlOf(*form, row), object);
        // Timers belong to the form, not the client area, and have no geometry or text, so the
        // loop goes on to the next row after these checks.
        if (auto* timer = qobject_cast<QTimer*>(object)) {
            EXPECT_EQ(timer->parent(), form.get());
            EXPECT_EQ(timer->isActive(), row.initial != app::Initial::Disabled);
            EXPECT_EQ(timer->interval(), row.intervalMs);
            // Coarse timers may fire 5 % early; both count whole seconds.
            EXPECT_EQ(timer->timerType(), Qt::PreciseTimer);
            continue;
        }
        auto* w = qobject_cast<QWidget*>(object);
        ASSERT_NE(w, nullptr);
        // A null parent in the row stands for the client area; otherwise it is a member pointer,
        // read through the form to get the enclosing control.
        EXPECT_EQ(w->parentWidget(), row.parent ? form.get()->*row.parent : form->ClientArea());
        if (qobject_cast<QLabel*>(w)) {
            // A label sizes itself to its caption (CaptionsShowWhole).
            EXPECT_EQ(w->pos(), Geometry(row).topLeft());
            // A label may be taller than its row but not shorter. Its width is left to
            // CaptionsShowWhole.
            EXPECT_GE(w->height(), row.geometry.height);
        } else {
            EXPECT_EQ(w->geometry(), Geometry(row));
        }
        QString expected = app::TextOf(row.text);
        // A spin edit's expected text comes from its range's value, not from the row's text. The
        // bounds are compared too, since they decide how SetValue and Leave clamp.
        if (auto* spin = qobject_cast<ui::SpinEdit*>(w)) {
            expected = QString::number(row.range.value);
            EXPECT_EQ(spin->MinValue(), row.range.min);
            EXPECT_EQ(spin->MaxValue(), row.range.max);
        } else if (w == form->EditSend) {
            expected = QString::fromLatin1(kEditSend); // since FormShow
        }
        EXPECT_EQ(TextOf(w), expected);
        // One initial value per row drives both this check and the next: anything but Disabled
        // must be enabled, and anything but Checked must be unchecked, which plain push buttons
        // meet as well.
        EXPECT_EQ(w->isEnabled(), row.initial != app::Initial::Disabled);
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            EXPECT_EQ(b->isChecked(), row.initial == app::Initial::Checked);
    }
    // 42 visible parts and the two timers, each name once.
    EXPECT_EQ(names.size(), 44);
    // The size is compared before and after duplicates are removed: the first shows a row added or
    // lost, the second a name used twice, which would make findChild return the same object for
    // both rows.
    names.removeDuplicates();
    EXPECT_EQ(names.size(), 44);
}

// The place is relative to the named parent, so {8, 16, 145, 17} in GroupBox2 is measured from
// that box's corner, not from the window's.
struct DesignCase {
    const char* name;
    const char* parent;
    QRect place;
    const char* text; // UTF-8
};

TEST_F(Controls, TheDesignsCaptionsAndPlaces) {
    // Written out here, not read from the window's table, so that a wrong
    // row there shows: the captions made from the port numbers, and controls
    // at the corners of each area.
    const DesignCase cases[] = {
        {"CheckBoxRecvStop1", "ClientArea", {288, 8, 185, 17}, "データポート(16520)受信停止"},
        {"CheckBoxRecvStop2", "ClientArea", {288, 40, 209, 25}, "問い合わせポート(16521)受信停止"},
        {"CheckBoxRecvStop3", "ClientArea", {288, 80, 217, 17}, "スキャンポート(16529)受信停止"},
        {"RadioSendDataPort", "GroupBox2", {8, 16, 145, 17}, "データポート(16520)"},
        {"RadioSendReqPort", "GroupBox2", {8, 40, 145, 17}, "問い合わせポート(16521)"},
        {"RadioSendScanPort", "GroupBox2", {8, 64, 145, 17}, "スキャンポート(16529)"},
        {"CheckBoxFilterEnabled", "ClientArea", {24, 8, 105, 17}, "指定IPのみ受信"},
        {"CheckBoxRecvLogRefresh",
         "ClientArea",
         {512, 8, 193, 17},
         "１文受信ごとにログをリフレッシュ"},
        {"ButtonAutoSend", "ClientArea", {352, 464, 105, 25}, "自動送信（1秒間隔）"},
        {"GroupBox3", "ClientArea", {8, 528, 393, 81}, "スキャンコマンド送信"},
        {"EditSrchCCM", "GroupBox3", {311, 50, 73, 20}, "Time"},
        {"CSpinScanPage", "GroupBox3", {200, 48, 41, 21}, "1"},
        {"MemoLog", "ClientArea", {464, 416, 321, 193}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* w = form->findChild<QWidget*>(QLatin1String(c.name));
        ASSERT_NE(w, nullptr);
        // Parents are compared by object name, so the client area widget itself must carry the
        // name "ClientArea".
        EXPECT_EQ(w->parentWidget()->objectName(), QLatin1String(c.parent));
        EXPECT_EQ(w->geometry(), c.place);
        EXPECT_EQ(TextOf(w), QString::fromUtf8(c.text));
    }
    EXPECT_FALSE(form->ButtonAutoSendStop->isEnabled());
    EXPECT_TRUE(form->RadioButtonSendBcast->isChecked());
    EXPECT_EQ(form->CSpinMaxLog->MaxValue(), 1000);
    EXPECT_EQ(form->CSpinScanPage->MaxValue(), 99);
    EXPECT_FALSE(form->TimerAutoSend->isActive());
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_EQ(form->TimerAutoSend->interval(), 1000);
    EXPECT_EQ(form->Timer1->interval(), 1000);
    // The controls of the client area together cover 785 x 609 from its
    // corner, the area the window's scroll bars are measured by.
    QRect covered;
    // Direct children only: controls inside a group box have coordinates relative to that box and
    // would be united in the wrong place. The union starts from a null rectangle, which adds
    // nothing, so the result does not reach back to (0, 0).
    for (QWidget* w : form->ClientArea()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        covered |= w->geometry();
    // The left and top are 8, and 8 + 777 = 785 and 8 + 601 = 609 give the far edges. Moving an
    // outermost control changes this and the sizes at which scroll bars appear.
    EXPECT_EQ(covered, QRect(8, 8, 777, 601));
}

TEST_F(Controls, AutomationToolsSeeNameCaptionPlaceAndText) {
    for (const auto& [row, w] : Widgets(*form)) {
        SCOPED_TRACE(row->name);
        ASSERT_NE(w, nullptr);
        // Qt keeps the interface and owns it, so it is not deleted here.
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(a, nullptr);
        // The object name is exposed as the description, which lets a tool find a control by a
        // fixed name while the accessible name carries the caption.
        EXPECT_EQ(a->text(QAccessible::Description), w->objectName());
        EXPECT_FALSE(a->text(QAccessible::Name).isEmpty());
        // Edits and spin edits report their content as the value; the other controls apart from
        // memos report their text as the name. A memo needs just a name that is not empty.
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<ui::SpinEdit*>(w))
            EXPECT_EQ(a->text(QAccessible::Value), TextOf(w));
        else if (!qobject_cast<ui::LineMemo*>(w))
            EXPECT_EQ(a->text(QAccessible::Name), TextOf(w));
        // The place on screen; a check box reports its box and caption only.
        const QRect place(w->mapToGlobal(QPoint(0, 0)),
                          qobject_cast<QLabel*>(w) ? w->size() : Geometry(*row).size());
        // The accessible rectangle of a check box or radio button may be smaller than the widget,
        // so it must lie inside it; other controls must match exactly. Labels are measured by
        // their actual size, as they may outgrow their row.
        if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w))
            EXPECT_TRUE(place.contains(a->rect()));
        else
            EXPECT_EQ(a->rect(), place);
    }
}

TEST_F(Controls, CaptionFontAndClientArea) {
    // The gap in the title is U+3000, the full-width space; an ordinary space would not match.
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Tolvane\u3000Ver2.0"));
    // pixelSize() returns -1 for a font set in points, so this also holds the font to a size in
    // pixels. The first family is the preferred one, and IPAPGothic must be among the fallbacks.
    EXPECT_EQ(form->font().pixelSize(), 12);
    EXPECT_EQ(form->font().families().value(0), QStringLiteral("ＭＳ Ｐゴシック"));
    EXPECT_TRUE(form->font().families().contains(QStringLiteral("IPAPGothic")));
    // The client area fills the window, never smaller than the controls' area.
    auto* scroll = form->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // The client area follows the viewport's size as long as it is large enough; the two lower
    // bounds below keep it from shrinking under the controls' area.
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

// The case 784 x 609 expects both bars although only one pixel of width is lacking: the horizontal
// bar takes height, which leaves less than the 609 needed. At 700 x 700 there is height to spare,
// so the vertical bar stays away.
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
        // The new layout and the showing or hiding of the bars happen through events, so these are
        // handled before the checks.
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
    // This search is recursive, unlike the ones for the covered area, so captions inside the group
    // boxes are measured too. The spin edits' arrow buttons have no text and are passed over.
    for (QWidget* w : form->ClientArea()->findChildren<QWidget*>()) {
        int needed = 0;
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty()) {
            QStyleOptionButton opt;
            opt.initFrom(b);
            opt.text = b->text();
            const auto element = qobject_cast<QCheckBox*>(w)      ? QStyle::SE_CheckBoxContents
                                 : qobject_cast<QRadioButton*>(w) ? QStyle::SE_RadioButtonContents
                                                                  : QStyle::SE_PushButtonContents;
            // The style tells how much of the control is left for text. The rest (indicator,
            // frame, gaps) plus the caption's width is what the control needs: at 105 wide with 97
            // for text, a caption of 90 needs 105 - 97 + 90 = 98 and fits.
            const QRect room = w->style()->subElementRect(element, &opt, w);
            needed = w->width() - room.width() + w->fontMetrics().horizontalAdvance(b->text());
        } else if (qobject_cast<QLabel*>(w)) {
            needed = w->sizeHint().width();
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            // A group box's minimum size hint takes its title into account, so it serves as the
            // needed width.
            needed = g->minimumSizeHint().width();
        } else {
            continue;
        }
        // Misfits are collected rather than reported one by one, so a single failure lists them
        // together. The height is checked when the width suffices, with one pixel below the font's
        // height allowed.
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
    // The timer's handler is called directly, so the label is updated at once instead of up to a
    // second later. The label must then have widened itself to its new text.
    form->Timer1Timer(form->Timer1);
    EXPECT_GE(form->Label5->width(), form->Label5->sizeHint().width());
}

TEST_F(Controls, FocusStartsInMemoLogAndTabFollowsTheDesign) {
    // Starting in MemoLog, the last entry of the expected list, makes the 28 Tab presses one full
    // round that ends where it began. ButtonAutoSendStop is absent from the list because it starts
    // disabled.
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
        // The key goes to whichever widget has the focus at that moment, so a control that
        // swallowed Tab would show up as a repeated name.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* f = QApplication::focusWidget();
        // The spin edits take the focus in their line edit.
        if (f && qobject_cast<ui::SpinEdit*>(f->parentWidget()))
            f = f->parentWidget();
        seen << (f ? f->objectName() : QStringLiteral("<none>"));
    }
    EXPECT_EQ(seen, expected);
}

// Choosing a port must not clear the choice of destination, nor the reverse. Each click is
// therefore followed by a check of the other group as well as of its own.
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

TEST_F(Controls, APressedScanButtonReadsThePageInRangeHoweverItIsPressed) {
    // Directed to this machine: the window's own scan port receives the request.
    form->RadioButtonSendTgt->setChecked(true);
    form->EditSendIP->setText(QStringLiteral("127.0.0.1"));
    // Declared outside the ways because a lambda captures it by reference and it has to outlive
    // the calls.
    QWidget elsewhere;
    struct Way {
        const char* name;
        std::function<void()> press;
    };
    // None of these ways moves the focus to another control of the form, so the spin edit's
    // focus-out rule does not clamp the text. The press itself has to bring about the clamping.
    const Way ways[] = {
        {"click() with the focus in the spin edit", [&] { form->ButtonCCMScan->click(); }},
        {"an accessibility tool's press action",
         [&] {
             QAccessibleInterface* a = QAccessible::queryAccessibleInterface(form->ButtonCCMScan);
             // An ASSERT in a lambda returns from the lambda alone; the test would go on and then
             // fail waiting for the request.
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
        // The form is activated again on each pass, so the typing below starts from the same state
        // whatever the previous way did.
        QApplication::setActiveWindow(form.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        form->CSpinScanPage->setFocus();
        form->CSpinScanPage->Editor()->selectAll();
        // The selection makes the typed digits replace the old text. Typing does not clamp, so 150
        // stays in the edit although the maximum is 99, as the next check confirms before the
        // press.
        QTest::keyClicks(form->CSpinScanPage->Editor(), QStringLiteral("150"));
        ASSERT_EQ(form->CSpinScanPage->text(), QStringLiteral("150"));
        // The count is taken before the press, so that only a line added afterwards ends the wait.
        const qsizetype lines = form->MemoRecv->LineCount();
        way.press();
        ASSERT_TRUE(testing_support::PumpUntil([&] { return form->MemoRecv->LineCount() > lines; }))
            << "no request arrived";
        // The newest line must ask for page 99, the clamped value, and the edit must show the same
        // number. This proves that the message was built after the clamping, not from the typed
        // 150.
        EXPECT_EQ(form->MemoRecv->LineBytes(form->MemoRecv->LineCount() - 1),
                  uecs::BuildCCMScanMessage(99));
        EXPECT_EQ(form->CSpinScanPage->text(), QStringLiteral("99"));
        EXPECT_TRUE(errors.empty());
        elsewhere.hide();
    }
}

TEST_F(Controls, PastedLinesJoinInEveryEdit) {
    // Mixes CR LF, LF and CR alone, with a break at the very end, so each form of break and a
    // trailing one are removed in one paste.
    const QString pasted = QStringLiteral("<UECS>\r\n温度\n20\r</UECS>\r\n");
    QList<QLineEdit*> edits = form->findChildren<QLineEdit*>();
    ASSERT_EQ(edits.size(), 9); // seven edits and the two spin edits' own
    for (QLineEdit* edit : edits) {
        // The parent's name is included because it tells which spin edit an inner line edit
        // belongs to.
        const QString name = edit->parentWidget()->objectName() + u'/' + edit->objectName();
        SCOPED_TRACE(name.toStdString());
        const bool spin = qobject_cast<ui::SpinEdit*>(edit->parentWidget());
        // Spin edits get digits, so the joined text is still a number: "1\r\n2\n" becomes "12".
        QApplication::clipboard()->setText(spin ? QStringLiteral("1\r\n2\n") : pasted);
        edit->setFocus();
        edit->selectAll();
        // Ctrl+V passes the spin edit's key filter because a key with Ctrl counts as typing
        // nothing; the line breaks are therefore removed in the line edit, not by the filter.
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(edit->text(),
                  spin ? QStringLiteral("12") : QStringLiteral("<UECS>温度20</UECS>"));
        // Pasted in the middle, the caret stays after what was pasted.
        if (!spin) {
            edit->setText(QStringLiteral("ab"));
            edit->setCursorPosition(1);
            QApplication::clipboard()->setText(QStringLiteral("x\ny\n"));
            QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
            EXPECT_EQ(edit->text(), QStringLiteral("axyb"));
            // The caret stood at 1 and two characters remain of the four pasted, so it belongs at
            // 3. Counting the removed breaks as well would give 5, past the end of "axyb".
            EXPECT_EQ(edit->cursorPosition(), 3);
        }
    }
}

TEST_F(Controls, QtsOwnTextsAreJapanese) {
    // Installed before the menu is made, since Qt looks up the action texts while it builds the
    // menu.
    const auto translator = app::InstallQtTranslations();
    ASSERT_NE(translator, nullptr) << "qtbase_ja not found (Debian package qt6-translations-l10n)";
    // The caller owns the menu that createStandardContextMenu() returns, hence the unique_ptr.
    std::unique_ptr<QMenu> menu(form->EditSend->createStandardContextMenu());
    QStringList texts;
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            texts << action->text();
    // With an empty list the loop below would pass without having checked anything.
    ASSERT_FALSE(texts.isEmpty());
    for (const QString& english : {QStringLiteral("&Undo"), QStringLiteral("&Paste"),
                                   QStringLiteral("Select All"), QStringLiteral("&Copy")})
        EXPECT_FALSE(texts.contains(english)) << texts.join(u'|').toStdString();
    // Kana and the common kanji lie at U+3000 and above, so one such character in one entry shows
    // that a Japanese text was loaded.
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString& t) {
        return std::any_of(t.begin(), t.end(), [](QChar c) { return c.unicode() >= 0x3000; });
    })) << texts.join(u'|').toStdString();
}

// Shared by the two tests below: message is the input, which in TitleRule is a program path, and
// shown is the expected result.
struct TextRuleCase {
    const char* message;
    const char* shown;
};

// The last character decides: a full stop is added after a letter, digit or kana, and not after
// punctuation such as ".", "!" or ")". An empty text stays empty, and a text of two lines is
// judged by its end.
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

// The directory goes, then everything from the first dot, so "a.b.c" gives "a" and ".hidden" gives
// nothing. Letters after the first become lower case while the first is kept: "TOLVANE" gives
// "Tolvane", but "tolvane" stays as it is.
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
    // Sending to a single target with no address makes the send handler throw, which is the
    // failure this test needs.
    form->RadioButtonSendTgt->setChecked(true);
    form->EditSendIP->clear();
    QTest::mouseClick(form->ButtonSend, Qt::LeftButton);
    // Shown once the click has returned to the event loop.
    EXPECT_TRUE(errors.empty());
    // The message comes later through the event loop, so the test pumps events until it arrives.
    // The further 50 ms give a second, unwanted message time to appear before the count is
    // checked.
    ASSERT_TRUE(testing_support::PumpUntil([&] { return !errors.empty(); }));
    testing_support::PumpFor(50);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], QStringLiteral("Socket Error # 11001\r\nHost not found."));
    // The titles are recorded alongside the errors, so the same index belongs to the same message.
    // The expected title is the name of the running test program, not that of the application.
    EXPECT_EQ(titles[0], app::ApplicationTitle());
    EXPECT_EQ(titles[0], QStringLiteral("window_test"));
    EXPECT_TRUE(form->ButtonSend->isEnabled());
}

} // namespace
