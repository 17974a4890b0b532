#pragma once

#include <QLineEdit>
#include <QString>
#include <QValidator>

namespace ui {

// Keeps a line edit's text on one line, however it gets there (typing,
// pasting from the clipboard or the selection, dropping, setText): each line
// break (CR, LF, NEL, U+2028, U+2029) is removed, so pasted lines join.
//
//   QLineEdit edit;
//   ui::KeepSingleLine(&edit);
//   edit.setText("<UECS>\r\n</UECS>"); // holds "<UECS></UECS>"
void KeepSingleLine(QLineEdit* edit);

// The validator KeepSingleLine installs; it accepts every text once its line
// breaks are gone.
class SingleLineValidator : public QValidator {
    Q_OBJECT

public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

    static bool IsLineBreak(QChar ch);
};

} // namespace ui
