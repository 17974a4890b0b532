# tests/app/dialogs.sh with the zip's tolvane.exe under Wine: one error box
# under failing ticks, owned by the window; here the count it shows is read
# too (Ctrl+C in a Windows message box copies its text).
source "$(dirname "${BASH_SOURCE[0]}")/wine_lib.sh"
DIALOG_TEXT_COPY=1
source "$(dirname "${BASH_SOURCE[0]}")/../app/dialogs.sh"
