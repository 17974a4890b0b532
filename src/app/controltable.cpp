#include "app/controltable.h"

#include "text/cp932.h"
#include "uecs/messages.h"
#include "ui/linememo.h"
#include "ui/singleline.h"
#include "ui/spinedit.h"

#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>
#include <limits>
#include <type_traits>
#include <vector>

namespace app {

QString TextOf(const InitialText& t) {
    if (t.make)
        return t.make();
    const QString text = QString::fromUtf16(t.text.data(), static_cast<qsizetype>(t.text.size()));
    return t.port ? text.arg(t.port) : text;
}

QString FirstDataMessage() {
    return text::DecodeCp932(uecs::BuildDataMessage("192.168.1.1"));
}

namespace {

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

// What each class of control takes from its row.
void Setup(QLabel* label, const ControlRow& row) {
    label->setText(TextOf(row.text));
    label->setTextFormat(Qt::PlainText);
    TForm1::FitLabel(label);
    label->setFocusPolicy(Qt::NoFocus);
}

void Setup(ui::LineMemo*, const ControlRow&) {}

void Setup(QLineEdit* edit, const ControlRow& row) {
    ui::KeepSingleLine(edit);
    edit->setMaxLength(std::numeric_limits<int>::max());
    edit->setText(TextOf(row.text));
    edit->setCursorPosition(0);
}

void Setup(QAbstractButton* button, const ControlRow& row) {
    button->setText(TextOf(row.text));
    if (row.initial == Initial::Checked)
        button->setChecked(true);
    if (!button->text().isEmpty())
        FitCaption(button);
}

void Setup(QPushButton* button, const ControlRow& row) {
    Setup(static_cast<QAbstractButton*>(button), row);
    // No default buttons: Enter presses none of them.
    button->setAutoDefault(false);
}

void Setup(QGroupBox* group, const ControlRow& row) {
    group->setTitle(TextOf(row.text));
}

void Setup(ui::SpinEdit* spin, const ControlRow& row) {
    spin->SetRange(row.range.min, row.range.max);
    spin->SetValue(row.range.value);
}

template <class Field> struct ClassOf;
template <class W> struct ClassOf<W * TForm1::*> { using type = W; };

QLatin1String NameOf(const ControlRow& row) {
    return QLatin1String(row.name.data(), static_cast<qsizetype>(row.name.size()));
}

template <class W> W* Make(TForm1& form, QWidget* client, const ControlRow& row) {
    if constexpr (std::is_same_v<W, QTimer>) {
        auto* timer = new QTimer(&form);
        timer->setObjectName(NameOf(row));
        timer->setInterval(row.intervalMs);
        // Coarse timers may fire up to 5 % early; the rate meter and automatic
        // sending count whole seconds.
        timer->setTimerType(Qt::PreciseTimer);
        if (row.initial != Initial::Disabled)
            timer->start();
        return timer;
    } else {
        auto* w = new W(row.parent ? form.*row.parent : client);
        w->setObjectName(NameOf(row));
        w->setGeometry(row.geometry.left, row.geometry.top, row.geometry.width,
                       row.geometry.height);
        if (row.initial == Initial::Disabled)
            w->setEnabled(false);
        Setup(w, row);
        return w;
    }
}

} // namespace

void BuildControls(TForm1& form, QWidget* client) {
    for (const ControlRow& row : kControls) {
        std::visit(
            [&](auto field) {
                using W = typename ClassOf<decltype(field)>::type;
                form.*field = Make<W>(form, client, row);
            },
            row.field);
    }
}

QList<QWidget*> TabChain(const TForm1& form) {
    const auto inTabOrder = [](QGroupBox* TForm1::*parent) {
        std::vector<const ControlRow*> rows;
        for (const ControlRow& row : kControls) {
            if (row.parent == parent && row.tab != kNoTab)
                rows.push_back(&row);
        }
        std::stable_sort(rows.begin(), rows.end(),
                         [](const ControlRow* a, const ControlRow* b) { return a->tab < b->tab; });
        return rows;
    };
    QList<QWidget*> chain;
    for (const ControlRow* row : inTabOrder(kWindow)) {
        // A group box takes no focus itself; its controls do.
        if (const auto* group = std::get_if<QGroupBox * TForm1::*>(&row->field)) {
            for (const ControlRow* inner : inTabOrder(*group))
                chain << static_cast<QWidget*>(ControlOf(form, *inner));
        } else {
            chain << static_cast<QWidget*>(ControlOf(form, *row));
        }
    }
    return chain;
}

} // namespace app
