# What the Debian multiarch toolchain files share. The including file sets
#   TOLVANE_TRIPLET   GNU triplet: the cross compilers' prefix and the
#                     multiarch folder /usr/lib/<triplet>
#   TOLVANE_DEB_ARCH  Debian's name of the architecture (the package's)
#   TOLVANE_QEMU      qemu-user program that runs the target's programs here
#
# No sysroot: the target's libraries (qt6-base-dev:<arch> and the like) live
# beside the host's under /usr/lib/<triplet>, and the target's Qt packages
# point at the host's moc, uic and rcc, so neither CMAKE_SYSROOT nor
# QT_HOST_PATH is needed.
set(CMAKE_SYSTEM_NAME Linux)
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR ${TOLVANE_TRIPLET})

set(CMAKE_C_COMPILER ${TOLVANE_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TOLVANE_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TOLVANE_TRIPLET})

# CTest and GoogleTest's test discovery run the target's test programs through
# qemu-user. The target's loader and libraries are found at their multiarch
# places on this machine (/lib/ld-linux-*.so, /usr/lib/<triplet>), so qemu
# needs no -L prefix.
find_program(TOLVANE_QEMU_PROGRAM ${TOLVANE_QEMU})
if(TOLVANE_QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TOLVANE_QEMU_PROGRAM})
endif()
