# GoogleTest for a cross build, compiled for the target from the sources of
# Debian's googletest package; the build machine's own libgtest cannot link
# into the target's programs. Defines GTest::gtest and GTest::gtest_main as
# find_package(GTest) does.
set(TARNWICK_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${TARNWICK_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
