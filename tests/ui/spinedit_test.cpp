/*
 * Drives a number field by keys, mouse, clipboard, focus changes and the accessibility interface,
 * and checks the text it shows and the value it gives. The thread through the tests is when a
 * number is forced into its range: writing, stepping and leaving for another control of the window
 * do so, typing and reading do not. Tests that depend on focus start from Window, which holds an
 * active window with the field focused and a second control beside it.
 */
#include "ui/spinedit.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A spin edit inside a window with a second control to move the focus to.
struct Window {
    // The range comes before the value because SetValue clamps to it. Both controls belong to top,
    // so they are destroyed with it and need no delete; other is created second, which makes it
    // the next stop of the Tab key. The check below is an EXPECT since gtest's ASSERT macros can't
    // be used in a constructor.
    Window(int min, int max, int value) {
        spin = new ui::SpinEdit(&top);
        spin->SetRange(min, max);
        spin->SetValue(value);
        other = new QLineEdit(&top);
        other->move(0, 40);
        top.show();
        // Focus events need an active window.
        QApplication::setActiveWindow(&top);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&top));
        spin->setFocus();
    }
    void LeaveSpin() { other->setFocus(); }
    QWidget top;
    ui::SpinEdit* spin;
    QLineEdit* other;
};

// The two texts are not successive states: the text is set afresh before leaving. In a range up to
// 1000, 5000 is read as 5000 and left alone, but becomes 1000 on leaving.
struct ReadCase {
    const char* text;
    int value;
    const char* textAfterRead;
    const char* textAfterLeave;
};

TEST(SpinEdit, ReadingAndLeavingFollowTheValueRules) {
    // Text that isn't a whole number within int reads as 0 and is replaced by 0, so 2147483648,
    // one past the largest int, gives 0 and not the maximum. The smallest int is written as a
    // difference because 2147483648 doesn't fit an int literal.
    const ReadCase cases[] = {
        {"", 0, "0", "0"},
        {"5000", 5000, "5000", "1000"},
        {"-7", -7, "-7", "0"},
        {"+12", 12, "+12", "+12"},
        {"-", 0, "0", "0"},
        {"1.5", 0, "0", "0"},
        {"2147483647", 2147483647, "2147483647", "1000"},
        {"2147483648", 0, "0", "0"},
        {"-2147483648", -2147483647 - 1, "-2147483648", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Window w(0, 1000, 300);
        w.spin->setText(QString::fromLatin1(c.text));
        // Value() may rewrite the text, so it has to be called before the text is checked.
        EXPECT_EQ(w.spin->Value(), c.value);
        EXPECT_EQ(w.spin->text(), QString::fromLatin1(c.textAfterRead));
        w.spin->setText(QString::fromLatin1(c.text));
        w.LeaveSpin();
        EXPECT_EQ(w.spin->text(), QString::fromLatin1(c.textAfterLeave));
    }
}

TEST(SpinEdit, OnlyAnotherControlOfTheWindowTakingTheFocusClamps) {
    Window w(0, 1000, 300);
    QLineEdit* editor = w.spin->Editor();
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("5000"));
    ASSERT_EQ(w.spin->text(), QStringLiteral("5000"));

    // Its context menu opens and closes.
    const QPoint at = editor->rect().center();
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, editor->mapToGlobal(at));
    QApplication::sendEvent(editor, &menuEvent);
    // sendEvent returns only after the event is handled, so the menu is already open here.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(w.spin->text(), QStringLiteral("5000"));
    menu->close();
    QApplication::processEvents();
    EXPECT_EQ(w.spin->text(), QStringLiteral("5000"));

    // Another window takes the focus, then gives it back.
    QLineEdit elsewhere;
    elsewhere.show();
    QApplication::setActiveWindow(&elsewhere);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
    EXPECT_EQ(w.spin->text(), QStringLiteral("5000"));
    QApplication::setActiveWindow(&w.top);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.top));
    EXPECT_EQ(QApplication::focusWidget(), editor);

    // An error dialog opens over the window, and is closed.
    QMessageBox box(QMessageBox::Critical, QStringLiteral("t"), QStringLiteral("failed"),
                    QMessageBox::Ok, &w.top);
    box.setWindowModality(Qt::ApplicationModal);
    // open() returns at once, where exec() would wait for the box to be closed.
    box.open();
    QApplication::setActiveWindow(&box);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&box));
    EXPECT_NE(QApplication::focusWidget(), editor);
    EXPECT_EQ(w.spin->text(), QStringLiteral("5000"));
    // Reading while the dialog has the focus neither clamps nor loses the typed number.
    EXPECT_EQ(w.spin->Value(), 5000);
    box.done(QMessageBox::Ok);
    QApplication::setActiveWindow(&w.top);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.top));
    EXPECT_EQ(w.spin->text(), QStringLiteral("5000"));

    // Another control takes it: that is leaving.
    QTest::keyClick(editor, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), w.other);
    EXPECT_EQ(w.spin->text(), QStringLiteral("1000"));
}

TEST(SpinEdit, PastedLinesJoin) {
    Window w(0, 1000, 300);
    // CR LF and a lone LF are both dropped, not turned into spaces, so the digits join into one
    // number.
    QApplication::clipboard()->setText(QStringLiteral("1\r\n2\n3"));
    w.spin->Editor()->selectAll();
    QTest::keyClick(w.spin->Editor(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(w.spin->text(), QStringLiteral("123"));
    EXPECT_EQ(w.spin->Value(), 123);
}

TEST(SpinEdit, WritingClamps) {
    Window w(0, 99, 1);
    w.spin->SetValue(150);
    EXPECT_EQ(w.spin->text(), QStringLiteral("99"));
    w.spin->SetValue(-3);
    EXPECT_EQ(w.spin->text(), QStringLiteral("0"));
    ui::SpinEdit unbounded;
    // A range of 0 to 0 means no limits, so -3 stays, while the range of 0 to 99 above turned it
    // into 0.
    unbounded.SetRange(0, 0);
    unbounded.SetValue(-3);
    EXPECT_EQ(unbounded.text(), QStringLiteral("-3"));
}

TEST(SpinEdit, StepsWithButtonsAndArrowKeysWithinTheRange) {
    Window page(0, 99, 99);
    // The ends stop the step instead of wrapping round: up from 99 stays 99, down from 0 stays 0.
    QTest::mouseClick(page.spin->UpButton(), Qt::LeftButton);
    EXPECT_EQ(page.spin->text(), QStringLiteral("99"));
    page.spin->SetValue(0);
    QTest::mouseClick(page.spin->DownButton(), Qt::LeftButton);
    EXPECT_EQ(page.spin->text(), QStringLiteral("0"));
    QTest::mouseClick(page.spin->UpButton(), Qt::LeftButton);
    EXPECT_EQ(page.spin->text(), QStringLiteral("1"));
    // The step comes with the press; the release adds none.
    QTest::mousePress(page.spin->UpButton(), Qt::LeftButton);
    EXPECT_EQ(page.spin->text(), QStringLiteral("2"));
    QTest::mouseRelease(page.spin->UpButton(), Qt::LeftButton);
    EXPECT_EQ(page.spin->text(), QStringLiteral("2"));

    Window maxLog(0, 1000, 300);
    QTest::keyClick(maxLog.spin->Editor(), Qt::Key_Up);
    EXPECT_EQ(maxLog.spin->text(), QStringLiteral("301"));
    QTest::keyClick(maxLog.spin->Editor(), Qt::Key_Down);
    QTest::keyClick(maxLog.spin->Editor(), Qt::Key_Down);
    EXPECT_EQ(maxLog.spin->text(), QStringLiteral("299"));
    // Stepping reads first: an out-of-range typed value steps from itself.
    maxLog.spin->setText(QStringLiteral("5000"));
    // The order is read, step, clamp: 5000 becomes 4999, then 1000. Clamping first would give 999.
    QTest::keyClick(maxLog.spin->Editor(), Qt::Key_Down);
    EXPECT_EQ(maxLog.spin->text(), QStringLiteral("1000"));
}

TEST(SpinEdit, ButtonsRepeatAfter400msThenEvery100ms) {
    ui::SpinEdit spin;
    for (QToolButton* b : {spin.UpButton(), spin.DownButton()}) {
        EXPECT_TRUE(b->autoRepeat());
        EXPECT_EQ(b->autoRepeatDelay(), 400);
        EXPECT_EQ(b->autoRepeatInterval(), 100);
        // A button that took the focus would pull it away from the editor at each click.
        EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
    }
}

TEST(SpinEdit, TypingTakesDigitsSignsAndControlKeysOnly) {
    Window w(0, 1000, 300);
    QSignalSpy refused(w.spin, &ui::SpinEdit::Refused);
    w.spin->Editor()->selectAll();
    QTest::keyClicks(w.spin->Editor(), QStringLiteral("12"));
    QTest::keyClick(w.spin->Editor(), Qt::Key_A);
    QTest::keyClick(w.spin->Editor(), Qt::Key_Space);
    QTest::keyClick(w.spin->Editor(), Qt::Key_Return);
    QTest::keyClick(w.spin->Editor(), Qt::Key_Enter);
    // The letter, the space, Return and Enter are refused once each; the digits typed before them
    // are not.
    EXPECT_EQ(refused.count(), 4);
    EXPECT_EQ(w.spin->text(), QStringLiteral("12"));
    QTest::keyClick(w.spin->Editor(), Qt::Key_Backspace);
    // Keys are judged one by one, not by the text they make: 1-+ is no number but may be typed.
    QTest::keyClicks(w.spin->Editor(), QStringLiteral("-+"));
    EXPECT_EQ(w.spin->text(), QStringLiteral("1-+"));
    EXPECT_EQ(refused.count(), 4);
}

TEST(SpinEdit, ScreenReadersSeeTextAndValue) {
    Window w(0, 1000, 300);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w.spin);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::SpinBox);
    EXPECT_EQ(a->text(QAccessible::Value), QStringLiteral("300"));
    QAccessibleValueInterface* v = a->valueInterface();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->currentValue().toInt(), 300);
    EXPECT_EQ(v->maximumValue().toInt(), 1000);
    // The arrows are said in the window's language, and a screen reader's
    // press steps once.
    QAccessibleInterface* up = QAccessible::queryAccessibleInterface(w.spin->UpButton());
    QAccessibleInterface* down = QAccessible::queryAccessibleInterface(w.spin->DownButton());
    ASSERT_NE(up, nullptr);
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(up->text(QAccessible::Name), QStringLiteral("上"));
    EXPECT_EQ(down->text(QAccessible::Name), QStringLiteral("下"));
    up->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(w.spin->text(), QStringLiteral("301"));
    // The button shows pressed for a moment; its release adds nothing.
    for (int i = 0; i < 200 && w.spin->UpButton()->isDown(); ++i)
        QTest::qWait(10);
    // The loop gives up after 200 waits of 10 ms, about two seconds, so this check tells a release
    // from a timeout.
    EXPECT_FALSE(w.spin->UpButton()->isDown());
    EXPECT_EQ(w.spin->text(), QStringLiteral("301"));
}

} // namespace
