# Test programs built for Windows run under Wine (cmake/wine-run.sh), in a
# Wine prefix inside the build tree.
set(TARNVIK_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH "Wine prefix the Windows tests run in")
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;${TARNVIK_WINE_PREFIX}")
