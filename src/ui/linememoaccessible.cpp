/*
 * Presents a memo to assistive technology as one flat string, translating between that interface's
 * character offsets and the memo's pairs of line and column. Nothing is cached here: text and
 * offsets are worked out from the memo's lines at each call, so the cost of a query grows with the
 * text held. Changes of selection go back through SetSelection().
 */
#include "ui/linememoaccessible.h"

#include "ui/accessiblewidget.h"
#include "ui/linememo.h"

#include <QAccessibleTextInterface>

#include <algorithm>

namespace ui {
namespace {

// The memo as a read-only multi-line edit: its whole text, its selection and
// its lines.
class LineMemoAccessible final
    : public AccessibleWidget<LineMemo, QAccessibleTextInterface, QAccessible::TextInterface> {
public:
    using AccessibleWidget::text; // and text(start, end) below

    explicit LineMemoAccessible(LineMemo* w) : AccessibleWidget(w, QAccessible::EditableText) {}

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }
    LineMemo* memo() const { return Widget(); }
    QString ValueText() const override { return memo()->Text(); }

    // Offsets count characters of Text(), line breaks included.
    int Offset(LineMemo::Position p) const { return static_cast<int>(memo()->Lines().OffsetOf(p)); }
    LineMemo::Position PositionOf(int offset) const { return memo()->Lines().PositionOf(offset); }

    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        // There is at most one selection, index 0; for another index both offsets stay 0.
        if (index == 0 && memo()->HasSelection()) {
            *start = Offset(memo()->SelectionStart());
            *end = Offset(memo()->SelectionEnd());
        }
    }
    int selectionCount() const override { return memo()->HasSelection() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override { memo()->SetSelection({}, {}); }
    void setSelection(int, int start, int end) override {
        memo()->SetSelection(PositionOf(start), PositionOf(end));
    }
    int cursorPosition() const override {
        // The end of the selection stands in for a caret.
        return memo()->HasSelection() ? Offset(memo()->SelectionEnd()) : 0;
    }
    void setCursorPosition(int position) override {
        memo()->SetSelection(PositionOf(position), PositionOf(position));
    }
    QString text(int start, int end) const override {
        // An end before start must become length 0, since mid() takes a negative length as the
        // whole rest of the string.
        return memo()->Text().mid(start, std::max(0, end - start));
    }
    int characterCount() const override { return static_cast<int>(memo()->Text().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* start, int* end) const override {
        *start = *end = offset;
        // No formatting is reported: the range is empty, at offset itself.
        return {};
    }
};

} // namespace

void InstallLineMemoAccessible() {
    InstallAccessible<LineMemo, LineMemoAccessible>();
}

} // namespace ui
