#include "ui/spinedit.h"

#include "ui/accessiblewidget.h"
#include "ui/singleline.h"

#include <QAccessibleValueInterface>
#include <QApplication>
#include <QKeyEvent>
#include <QLocale>

#include <limits>
#include <optional>

namespace ui {
namespace {

// Screen readers and automation tools see the spin edit as a spin box with its
// text and value, as they see Qt's own.
class SpinEditAccessible
    : public AccessibleWidget<SpinEdit, QAccessibleValueInterface, QAccessible::ValueInterface> {
public:
    explicit SpinEditAccessible(SpinEdit* w) : AccessibleWidget(w, QAccessible::SpinBox) {}

    SpinEdit* spin() const { return Widget(); }

    QString ValueText() const override { return spin()->text(); }
    QVariant currentValue() const override {
        return SpinEdit::Parse(spin()->text()).value_or(spin()->MinValue());
    }
    void setCurrentValue(const QVariant& v) override { spin()->SetValue(v.toLongLong()); }
    QVariant maximumValue() const override { return spin()->MaxValue(); }
    QVariant minimumValue() const override { return spin()->MinValue(); }
    QVariant minimumStepSize() const override { return 1; }
};

QToolButton* MakeStepButton(QWidget* parent, Qt::ArrowType arrow, const QString& name) {
    auto* b = new QToolButton(parent);
    b->setArrowType(arrow);
    b->setObjectName(name);
    b->setFocusPolicy(Qt::NoFocus);
    // clicked is emitted again for each repeat, so holding a button keeps calling Step.
    b->setAutoRepeat(true);
    b->setAutoRepeatDelay(SpinEdit::kRepeatDelayMs);
    b->setAutoRepeatInterval(SpinEdit::kRepeatIntervalMs);
    b->setAutoRaise(false);
    return b;
}

} // namespace

SpinEdit::SpinEdit(QWidget* parent)
    : QWidget(parent), editor_(new QLineEdit(this)),
      up_(MakeStepButton(this, Qt::UpArrow, QStringLiteral("up"))),
      down_(MakeStepButton(this, Qt::DownArrow, QStringLiteral("down"))) {
    InstallAccessible<SpinEdit, SpinEditAccessible>();
    setFocusProxy(editor_);
    setFocusPolicy(Qt::StrongFocus);
    editor_->installEventFilter(this);
    KeepSingleLine(editor_);
    editor_->setText(QStringLiteral("0"));
    // The names a screen reader says for the arrows: up and down.
    up_->setAccessibleName(QStringLiteral("上"));
    down_->setAccessibleName(QStringLiteral("下"));
    // A press steps at once. Held, the button repeats (Qt ends each repeat
    // with a new press: after 400 ms, then every 100 ms); the release, which
    // Qt reports as a click, adds nothing.
    connect(up_, &QToolButton::pressed, this, [this] { Step(+1); });
    connect(down_, &QToolButton::pressed, this, [this] { Step(-1); });
}

// Leaves the text alone, even outside the new range. minValue must not exceed maxValue, as
// std::clamp requires.
void SpinEdit::SetRange(int minValue, int maxValue) {
    min_ = minValue;
    max_ = maxValue;
}

std::optional<int> SpinEdit::Parse(const QString& text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    qint64 v = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        v = v * 10 + (c - u'0');
        // Tested after each digit, so v can't overflow however long the text is. The limit is
        // 2147483648, one above the largest int, so "-2147483648" gets through; the check below
        // then refuses the same digits without the minus.
        if (v > qint64(std::numeric_limits<int>::max()) + 1)
            return std::nullopt;
    }
    if (negative)
        v = -v;
    if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min())
        return std::nullopt;
    return static_cast<int>(v);
}

int SpinEdit::Value() {
    if (auto v = Parse(editor_->text()))
        return *v;
    editor_->setText(QString::number(min_));
    return min_;
}

void SpinEdit::SetValue(qint64 value) {
    // Equal bounds mean no range, but the number must still fit an int for Parse to read it back.
    if (min_ != max_)
        value = std::clamp<qint64>(value, min_, max_);
    else
        value = std::clamp<qint64>(value, std::numeric_limits<int>::min(),
                                   std::numeric_limits<int>::max());
    editor_->setText(QString::number(value));
}

void SpinEdit::Step(int delta) {
    // Widened so that one step beyond the int limits doesn't overflow. From 150 in a range of 0 to
    // 99, a step either way gives 99.
    SetValue(qint64(Value()) + delta);
}

void SpinEdit::Leave() {
    const int v = Value();
    if (min_ != max_ && (v < min_ || v > max_))
        SetValue(v);
}

bool SpinEdit::TakesCharacter(QChar ch) {
    // Tested first, since the control characters taken at the end include both.
    if (ch == u'\r' || ch == u'\n')
        return false;
    // isDigit also holds for full-width and other digits, which Parse can't read.
    if (ch.isDigit() && ch.unicode() < 0x80)
        return true;
    if (ch == u'+' || ch == u'-')
        return true;
    const QString point = QLocale().decimalPoint();
    if (point.size() == 1 && ch == point[0])
        return true;
    // Backspace, Tab, Escape and Delete carry such characters as their text; refusing them would
    // block editing.
    return ch.unicode() < 0x20 || ch.unicode() == 0x7F;
}

bool SpinEdit::FocusLeavesForAnotherControl(Qt::FocusReason reason) const {
    // A popup (the context menu), a menu bar, another window or a dialog
    // taking the focus leaves it here to come back; only a control of the
    // same window that takes it is a leaving. Qt has already made the new
    // focus widget current when it sends the focus-out.
    if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason ||
        reason == Qt::MenuBarFocusReason)
        return false;
    const QWidget* next = QApplication::focusWidget();
    return next && next != editor_ && !isAncestorOf(next) && next->window() == window();
}

bool SpinEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == editor_) {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
                Step(key->key() == Qt::Key_Up ? +1 : -1);
                return true;
            }
            const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
            // Ctrl+V, Ctrl+Z and the like edit; they type nothing.
            const bool shortcut =
                key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
            const QString typed = shortcut ? QString() : key->text();
            if (enter || (!typed.isEmpty() && !TakesCharacter(typed[0]))) {
                QApplication::beep();
                emit Refused();
                return true;
            }
        } else if (event->type() == QEvent::FocusOut &&
                   FocusLeavesForAnotherControl(static_cast<QFocusEvent*>(event)->reason())) {
            // The event still goes on to the line edit, which needs it to end its own editing
            // state.
            Leave();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SpinEdit::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int w = width();
    const int h = height();
    // At 57 x 21 the buttons are 15 wide at x = 42 and the line edit takes the 42 left of them; up
    // is 10 high and down 11, taking the odd pixel.
    const int bw = qMin(15, w / 2);
    editor_->setGeometry(0, 0, w - bw, h);
    up_->setGeometry(w - bw, 0, bw, h / 2);
    down_->setGeometry(w - bw, h / 2, bw, h - h / 2);
}

} // namespace ui
