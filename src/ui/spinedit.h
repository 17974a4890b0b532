#pragma once

#include <QLineEdit>
#include <QToolButton>
#include <QWidget>

#include <optional>

namespace ui {

// A numeric edit with up and down buttons whose value rules the window relies
// on: reading parses the text (an unparsable text turns into "0" and reads 0,
// an out-of-range number reads as it is), writing clamps into the range,
// leaving the edit (the keyboard focus moves to another control of its
// window) clamps the text, the buttons and the Up/Down keys step by one
// (repeating after 400 ms, then every 100 ms), and typing takes only digits,
// signs, the decimal separator and control keys other than Enter. A context
// menu, another window or a dialog taking the focus is no leaving: the text
// stays as typed. The text never holds a line break.
//
//   ui::SpinEdit spin;
//   spin.SetRange(0, 1000);
//   spin.SetValue(5000);   // shows "1000"
//   spin.setText("-7");    // Value() reads -7 until the focus leaves
class SpinEdit : public QWidget {
    Q_OBJECT

public:
    explicit SpinEdit(QWidget* parent = nullptr);

    int MinValue() const { return min_; }
    int MaxValue() const { return max_; }
    void SetRange(int minValue, int maxValue);

    // Reads the value; an unparsable text is replaced by "0".
    int Value();
    // Writes the value clamped into the range (nothing is clamped when the
    // bounds are equal).
    void SetValue(qint64 value);
    // The leave rule: the value is read and, when clamping would change it,
    // written back. Runs when the focus moves to another control of the
    // window, and for a control that takes the focus without Qt telling.
    void Leave();

    QString text() const { return editor_->text(); }
    void setText(const QString& text) { editor_->setText(text); }

    QLineEdit* Editor() const { return editor_; }
    QToolButton* UpButton() const { return up_; }
    QToolButton* DownButton() const { return down_; }

    // The number the text holds, if it holds one that fits 32 bits.
    static std::optional<int> Parse(const QString& text);
    // Whether typing ch is taken (Enter never is).
    static bool TakesCharacter(QChar ch);

    static constexpr int kRepeatDelayMs = 400;
    static constexpr int kRepeatIntervalMs = 100;

signals:
    // A typed character was refused (the beep is sounded as well).
    void Refused();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Step(int delta);
    bool FocusLeavesForAnotherControl(Qt::FocusReason reason) const;

    QLineEdit* editor_;
    QToolButton* up_;
    QToolButton* down_;
    int min_ = 0;
    int max_ = 100;
};

} // namespace ui
