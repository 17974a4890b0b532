# Cross-builds for 32-bit ARM Debian with hardware floating point (armhf:
# Raspberry Pi OS 32-bit) with Debian's multiarch packages; scripts/cross.sh
# armhf installs them and uses this file.
set(TOLVANE_TRIPLET arm-linux-gnueabihf)
set(TOLVANE_DEB_ARCH armhf)
set(TOLVANE_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake)

# Without this, GCC notes (-Wpsabi) wherever a std::map<int, long long>
# iterator is passed that GCC 7.1 changed how ARM passes such arguments.
# Nothing here links code built by a GCC that old.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
