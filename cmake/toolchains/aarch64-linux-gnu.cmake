# Cross-builds for 64-bit ARM Debian (arm64: Raspberry Pi OS 64-bit, most
# current boards) with Debian's multiarch packages; scripts/cross.sh arm64
# installs them and uses this file.
set(TOLVANE_TRIPLET aarch64-linux-gnu)
set(TOLVANE_DEB_ARCH arm64)
set(TOLVANE_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake)
