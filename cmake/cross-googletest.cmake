# GoogleTest and GoogleMock for a cross build: compiled from the sources that
# Debian's googletest package installs, with the targets find_package(GTest)
# would give, and test discovery through the cross-compiling emulator.
set(TARNVIK_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build for the target system")
if(NOT EXISTS ${TARNVIK_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${TARNVIK_GOOGLETEST_SOURCE} (Debian package googletest)")
endif()

# GoogleTest is not ours to keep free of warnings or to hide symbols in.
get_directory_property(tarnvik_saved_compile_options COMPILE_OPTIONS)
set(tarnvik_gtest_compile_options ${tarnvik_saved_compile_options})
list(REMOVE_ITEM tarnvik_gtest_compile_options -Werror)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${tarnvik_gtest_compile_options}")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${TARNVIK_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${tarnvik_saved_compile_options}")

foreach(name gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${name})
    add_library(GTest::${name} ALIAS ${name})
  endif()
endforeach()
if(NOT TARGET GTest::GTest)
  add_library(GTest::GTest ALIAS gtest)
  add_library(GTest::Main ALIAS gtest_main)
endif()
set(GTest_FOUND TRUE)
set(GTEST_FOUND TRUE)

include(GoogleTest)
# A Wine start can take a few seconds on a busy machine; discovery runs the
# programs when ctest starts, so that building needs no Wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# Make the Wine prefix now (that takes a while once), so that the first
# test discovery is as quick as every later one.
if(CMAKE_CROSSCOMPILING_EMULATOR AND NOT EXISTS ${TARNVIK_WINE_PREFIX}/system.reg)
  message(STATUS "Creating the Wine prefix ${TARNVIK_WINE_PREFIX}")
  execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} cmd /c exit 0 OUTPUT_QUIET ERROR_QUIET)
endif()
