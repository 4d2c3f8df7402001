# Runs as a test: installs the build tree, builds and runs programs against
# the installed package, and runs the installed tool.
function(run)
  cmake_parse_arguments(arg "" "EXPECT" "COMMAND" ${ARGN})
  execute_process(COMMAND ${arg_COMMAND} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " shown "${arg_COMMAND}")
    message(FATAL_ERROR "failed (${result}): ${shown}\n${output}\n${errors}")
  endif()
  if(arg_EXPECT AND NOT output MATCHES "${arg_EXPECT}")
    message(FATAL_ERROR "unexpected output of ${arg_COMMAND}:\n${output}\nexpected: ${arg_EXPECT}")
  endif()
  message(STATUS "ok: ${output}")
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The data sheet reader's library is installed beside the master.
file(GLOB sheet_library ${prefix}/lib*/libTarnvikSheet.so)
if(NOT sheet_library)
  message(FATAL_ERROR "libTarnvikSheet.so was not installed into ${prefix}")
endif()

# Versioned shared objects: the file, its SONAME, and the plain name that
# the master, the control and the Python package bind.
foreach(library Tarnvik Zandrel TarnvikSheet)
  set(real ${prefix}/lib/lib${library}.so.1.2.0)
  if(NOT EXISTS ${real})
    message(FATAL_ERROR "lib${library}.so.1.2.0 was not installed into ${prefix}/lib")
  endif()
  execute_process(COMMAND ${OBJDUMP} -p ${real} OUTPUT_VARIABLE headers RESULT_VARIABLE result)
  string(REGEX MATCH "SONAME +([^\n]+)" found "${headers}")
  set(soname "${CMAKE_MATCH_1}")
  if(NOT result EQUAL 0 OR NOT soname STREQUAL "lib${library}.so.1")
    message(FATAL_ERROR "lib${library}.so.1.2.0 has the SONAME '${soname}', not lib${library}.so.1")
  endif()
  foreach(name lib${library}.so.1 lib${library}.so)
    if(NOT IS_SYMLINK ${prefix}/lib/${name})
      message(FATAL_ERROR "${name} is not installed as a link to lib${library}.so.1.2.0")
    endif()
  endforeach()
endforeach()
message(STATUS "ok: libTarnvik.so.1.2.0, libZandrel.so.1.2.0, libTarnvikSheet.so.1.2.0 with their SONAMEs")

# find_package(Tarnvik) and its imported targets.
run(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/consumer -B ${WORK_DIR}/consumer -G ${GENERATOR}
            -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER}
            "-DCMAKE_C_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
run(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run(COMMAND ${WORK_DIR}/consumer/read_device_type EXPECT "Tarnvik 1\\.[0-9]+: node 5 has device type 0x000F0191")

# pkg-config, with the master library alone.
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config is not installed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig
                        ${PKG_CONFIG} --cflags --libs tarnvik
                OUTPUT_VARIABLE pc_flags RESULT_VARIABLE result OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know tarnvik")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
run(COMMAND ${C_COMPILER} ${flags} ${SOURCE_DIR}/consumer/version.c ${pc_flags} -Wl,-rpath,${prefix}/lib
            -o ${WORK_DIR}/version)
# The master finds the driver beside it through its own run path ($ORIGIN);
# a sanitizer's dlopen interceptor hides the caller from the loader, so there
# the folder is named.
set(launch "")
if(FLAGS)
  set(launch ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/lib)
endif()
run(COMMAND ${launch} ${WORK_DIR}/version EXPECT "Tarnvik 1\\.[0-9]+, board 0 active")

# pkg-config with the driver: a program on the simulated board.
execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig
                        ${PKG_CONFIG} --cflags --libs tarnvik zandrel
                OUTPUT_VARIABLE sim_flags RESULT_VARIABLE result OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0 OR NOT sim_flags MATCHES "-lZandrel")
  message(FATAL_ERROR "pkg-config does not know zandrel: ${sim_flags}")
endif()
separate_arguments(sim_flags UNIX_COMMAND "${sim_flags}")
run(COMMAND ${C_COMPILER} ${flags} ${SOURCE_DIR}/consumer/simulated_node.c ${sim_flags} -Wl,-rpath,${prefix}/lib
            -o ${WORK_DIR}/simulated_node)
run(COMMAND ${launch} ${WORK_DIR}/simulated_node EXPECT "serial number of node 5: 0x00010005")

# The installed tool finds the libraries installed beside it.
run(COMMAND ${prefix}/bin/tarnvik --sim-nodes 2 read 2 0x1000 0 u32 EXPECT "^983441\n$")
