# cmake --install: the master library, the board driver, the data sheet
# reader's C library, their headers, the command-line tool, a CMake package
# (find_package(Tarnvik) gives the imported targets Tarnvik::Tarnvik,
# Tarnvik::Zandrel and Tarnvik::TarnvikSheet) and pkg-config files
# (tarnvik.pc, zandrel.pc). The package is relocatable: it finds the libraries and
# headers from where it was installed.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Versioned shared objects, as Linux packages expect: libTarnvik.so.1.2.0,
# its SONAME libTarnvik.so.1 (what programs linked with it load), and the
# plain name libTarnvik.so, which stays in the build tree and the install:
# the master binds the driver as libZandrel.so, the control the master as
# libTarnvik.so, the Python package both by those names. The plain driver
# carries the same version, so that a folder of it put first on the search
# path still stands in for the driver.
if(NOT WIN32)
  set(tarnvik_shared_libraries Tarnvik Zandrel TarnvikSheet)
  if(TARGET ZandrelPlain)
    list(APPEND tarnvik_shared_libraries ZandrelPlain)
  endif()
  set_target_properties(${tarnvik_shared_libraries} PROPERTIES
    VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0 SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

install(TARGETS Tarnvik Zandrel TarnvikSheet
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(TARGET tarnvik)
  install(TARGETS tarnvik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")

set(tarnvik_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Tarnvik)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TarnvikConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/TarnvikConfig.cmake
  INSTALL_DESTINATION ${tarnvik_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/TarnvikConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)

# The imported targets, with the file names the build gives the libraries.
# On Windows a DLL lives in bin/ and is linked through its import library.
if(WIN32)
  set(tarnvik_runtime_dir ${CMAKE_INSTALL_BINDIR})
else()
  set(tarnvik_runtime_dir ${CMAKE_INSTALL_LIBDIR})
endif()
set(tarnvik_targets "")
foreach(library Zandrel Tarnvik TarnvikSheet)
  string(APPEND tarnvik_targets
    "add_library(Tarnvik::${library} SHARED IMPORTED)\n"
    "set_target_properties(Tarnvik::${library} PROPERTIES\n"
    "  IMPORTED_LOCATION \"\${PACKAGE_PREFIX_DIR}/${tarnvik_runtime_dir}/$<TARGET_FILE_NAME:${library}>\"\n"
    "  INTERFACE_INCLUDE_DIRECTORIES \"\${PACKAGE_PREFIX_DIR}/${CMAKE_INSTALL_INCLUDEDIR}\")\n")
  if(WIN32)
    string(APPEND tarnvik_targets
      "set_target_properties(Tarnvik::${library} PROPERTIES\n"
      "  IMPORTED_IMPLIB \"\${PACKAGE_PREFIX_DIR}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_LINKER_FILE_NAME:${library}>\")\n")
  endif()
endforeach()
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/package/TarnvikTargets.cmake CONTENT
  "# Imported targets of the Tarnvik package (written by the build).\n${tarnvik_targets}")
install(FILES
  ${PROJECT_BINARY_DIR}/package/TarnvikConfig.cmake
  ${PROJECT_BINARY_DIR}/package/TarnvikConfigVersion.cmake
  ${PROJECT_BINARY_DIR}/package/TarnvikTargets.cmake
  DESTINATION ${tarnvik_package_dir})

# pkg-config: the prefix is found from the .pc file's own folder.
file(RELATIVE_PATH tarnvik_pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
# tarnvik.pc for the master's exports, zandrel.pc for the driver's entry
# points and the simulation (ZSim_*): a program that drives the simulated
# board asks for both.
foreach(pc tarnvik zandrel)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/package/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
