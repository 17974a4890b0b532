# tests/e2e/window.sh with the zip's tolvane.exe under Wine.
source "$(dirname "${BASH_SOURCE[0]}")/wine_lib.sh"
source "$here/window.sh"
