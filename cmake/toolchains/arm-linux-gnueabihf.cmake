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

# 64-bit file offsets: without them receive.txt could not grow past 2 GiB
# (every record after would be lost). glibc gives them as its *64 calls. No
# library the programs link has off_t or struct stat in its interface (Qt's
# public headers and exported symbols have none, and Qt itself is built with
# them; GoogleTest's use is internal), so nothing crosses a boundary with
# another size. Definitions of the project rather than initial flags: a
# build folder configured before gets them too.
add_compile_definitions(_FILE_OFFSET_BITS=64)

# 64-bit time_t (_TIME_BITS=64, which needs the 64-bit offsets): the time
# stamps past January 2038. It crosses no library's interface either (the
# same check: Qt's public headers and exported symbols carry no time_t,
# timespec or timeval). Where the kernel lacks the 64-bit socket time stamps
# (kernels before 5.1, and qemu-user, which the tests run under), glibc
# receives the 32-bit stamp and adds its 64-bit copy beside it, so the
# receive's control buffers hold two stamps (src/net/endpoint_posix.cpp).
# -DTOLVANE_TIME_BITS=32 builds the old 32-bit time_t.
# tests/app/largefile_symbols_test.sh checks what the programs import.
set(TOLVANE_TIME_BITS 64 CACHE STRING "Bits of time_t in the armhf build: 32, or 64 (_TIME_BITS=64)")
if(TOLVANE_TIME_BITS EQUAL 64)
  add_compile_definitions(_TIME_BITS=64)
endif()
