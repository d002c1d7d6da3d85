# GoogleTest. The native build takes Debian's own (libgtest-dev) through
# CMake's package search. Debian has no build of it for mingw, for 32-bit x86
# or instrumented for the sanitizers, so those build its sources (Debian's
# googletest package) with their own compiler and flags.
set(VELMORA_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, for the builds that compile them")
if(NOT CMAKE_CROSSCOMPILING AND NOT VELMORA_SANITIZE AND NOT VELMORA_X86_32)
  find_package(GTest CONFIG)
endif()
if(GTest_FOUND)
  add_library(gtest ALIAS GTest::gtest)
  add_library(gtest_main ALIAS GTest::gtest_main)
else()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${VELMORA_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Warnings as errors hold for the project's own code, not for GoogleTest's.
  foreach(t gtest gtest_main)
    target_compile_options(${t} PRIVATE -Wno-error)
  endforeach()
endif()
