# The Windows build's tests: GoogleTest from Debian's sources (libgtest-dev
# ships them), and the runner that starts each test program under Wine
# (wine.sh), with the Qt and MinGW run-time DLLs on its path.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# GoogleTest's own code is not held to this project's warnings.
target_compile_options(gtest PRIVATE -w)
target_compile_options(gtest_main PRIVATE -w)
if(NOT TARGET GTest::gtest)
  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()

# Where the programs find their DLLs under Wine: Qt's bin folder and the
# compiler's run-time libraries.
set(wine_dll_dirs ${TOLVANE_WINDOWS_QT}/bin)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(dir ${path} DIRECTORY)
  list(APPEND wine_dll_dirs ${dir})
endforeach()
list(REMOVE_DUPLICATES wine_dll_dirs)
list(JOIN wine_dll_dirs ":" TOLVANE_WINE_DLL_DIRS)

# The runner with these folders: build-windows/wine-run.sh MODE PROGRAM ARGS...
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/wine-run.sh CONTENT [[
#!/bin/sh
TOLVANE_WINE_DLL_DIRS='@TOLVANE_WINE_DLL_DIRS@' exec '@CMAKE_CURRENT_LIST_DIR@/wine.sh' "$@"
]] @ONLY)
file(CHMOD ${CMAKE_BINARY_DIR}/wine-run.sh PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
     GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(TOLVANE_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run.sh)
