# The fuzz preset's hook (CMAKE_PROJECT_Tolvane_INCLUDE): read at the end of
# the top level's project(), before anything of the project is set, it adds
# the libFuzzer targets of tests/fuzz, a project of their own that sets its
# own flags. A preset cannot name another source folder, so the top level is
# configured around them (clang-14, its tests, benchmarks and hardening
# flags off) and the fuzz build preset builds only the fuzz_* targets.
add_subdirectory(${CMAKE_SOURCE_DIR}/tests/fuzz ${CMAKE_BINARY_DIR}/fuzz)
