# Cross-compiling for 32-bit Windows with Debian's mingw-w64 compilers. The "-posix"
# thread model provides std::thread, std::mutex and std::condition_variable;
# the runtime is linked statically (top-level CMakeLists.txt), so the DLLs
# load on a clean Windows. Tests run under Wine (see wine-test-runner.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TARNVIK_MINGW_TRIPLE i686-w64-mingw32)

set(CMAKE_C_COMPILER   ${TARNVIK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARNVIK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${TARNVIK_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TARNVIK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

include(${CMAKE_CURRENT_LIST_DIR}/wine-test-runner.cmake)
