# Cross-builds for Windows x86-64 with Debian's MinGW-w64 (the posix thread
# flavour, for std::thread and std::mutex); scripts/windows.sh installs it,
# builds Qt for Windows with this file and then Tolvane with it.
#
# Qt for Windows lives outside the tree (scripts/windows.sh keeps it under
# /var/cache): pass its install prefix as TOLVANE_WINDOWS_QT, together with
# QT_HOST_PATH=/usr (moc, uic and rcc are the host's).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOLVANE_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TOLVANE_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOLVANE_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TOLVANE_TRIPLET}-windres)

# Libraries, headers and CMake packages only from the MinGW root (and Qt for
# Windows), never the host's /usr; programs only from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TOLVANE_TRIPLET})
if(TOLVANE_WINDOWS_QT)
  list(APPEND CMAKE_FIND_ROOT_PATH ${TOLVANE_WINDOWS_QT})
  list(APPEND CMAKE_PREFIX_PATH ${TOLVANE_WINDOWS_QT})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
