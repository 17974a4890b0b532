/*
 * Strips line breaks in place from a line edit's text through its validator, and never rejects
 * what remains.
 */
#include "ui/singleline.h"

namespace ui {

bool SingleLineValidator::IsLineBreak(QChar ch) {
    const char16_t c = ch.unicode();
    return c == u'\n' || c == u'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

QValidator::State SingleLineValidator::validate(QString& input, int& pos) const {
    qsizetype kept = 0;
    int cursor = pos;
    for (qsizetype i = 0; i < input.size(); ++i) {
        if (IsLineBreak(input[i])) {
            // Each break removed before the cursor moves it one left: "x\ny\n" with cursor 4
            // becomes "xy", cursor 2.
            if (i < pos)
                --cursor;
            continue;
        }
        input[kept++] = input[i];
    }
    input.truncate(kept);
    pos = cursor;
    return Acceptable;
}

void SingleLineValidator::fixup(QString& input) const {
    int pos = 0;
    validate(input, pos);
}

void KeepSingleLine(QLineEdit* edit) {
    edit->setValidator(new SingleLineValidator(edit));
}

} // namespace ui
