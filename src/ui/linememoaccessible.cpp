#include "ui/linememoaccessible.h"

#include "ui/linememo.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QAccessibleWidget>

#include <algorithm>

namespace ui {
namespace {

class LineMemoAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit LineMemoAccessible(LineMemo* w) : QAccessibleWidget(w, QAccessible::EditableText) {}
    LineMemo* memo() const { return static_cast<LineMemo*>(widget()); }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return memo()->Text();
        return QAccessibleWidget::text(t);
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    // Offsets count characters of Text(), line breaks included.
    int Offset(LineMemo::Position p) const { return static_cast<int>(memo()->Lines().OffsetOf(p)); }
    LineMemo::Position PositionOf(int offset) const { return memo()->Lines().PositionOf(offset); }

    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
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
        return memo()->HasSelection() ? Offset(memo()->SelectionEnd()) : 0;
    }
    void setCursorPosition(int position) override {
        memo()->SetSelection(PositionOf(position), PositionOf(position));
    }
    QString text(int start, int end) const override {
        return memo()->Text().mid(start, std::max(0, end - start));
    }
    int characterCount() const override { return static_cast<int>(memo()->Text().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* start, int* end) const override {
        *start = *end = offset;
        return {};
    }
};

QAccessibleInterface* LineMemoFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("ui::LineMemo") && object && object->isWidgetType())
        return new LineMemoAccessible(static_cast<LineMemo*>(object));
    return nullptr;
}

} // namespace

void InstallLineMemoAccessible() {
    static const bool installed = [] {
        QAccessible::installFactory(LineMemoFactory);
        return true;
    }();
    (void)installed;
}

} // namespace ui
