# Windows looks for the DLLs a program loads by plain name ("Zandrel.dll") in
# the program's own folder first, not in the folder of the DLL that asks. A
# test that must see a particular driver, or none at all, therefore runs a copy
# of its program from a folder of its own that holds copies of exactly the
# libraries it names.
#
# tarnvik_add_isolated_test(NAME <test> FOLDER <name> EXECUTABLE <target>
#                           [LIBRARIES <shared library targets>...]
#                           [ARGS <arguments>...])
# The folder is ${CMAKE_BINARY_DIR}/isolated/<name>, one per test; it is
# filled when the targets are built and the test runs there (under the cross-compiling
# emulator when there is one). Each library keeps its file name, so a stand-in
# driver target needs OUTPUT_NAME Zandrel, PREFIX "" and output directories of
# its own (the real Zandrel.dll and its import library are in bin/ and lib/).
function(tarnvik_add_isolated_test)
  cmake_parse_arguments(arg "" "NAME;FOLDER;EXECUTABLE" "LIBRARIES;ARGS" ${ARGN})
  if(NOT arg_NAME OR NOT arg_FOLDER OR NOT arg_EXECUTABLE)
    message(FATAL_ERROR "tarnvik_add_isolated_test needs NAME, FOLDER and EXECUTABLE")
  endif()
  set(folder ${CMAKE_BINARY_DIR}/isolated/${arg_FOLDER})
  set(copies COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
             COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${arg_EXECUTABLE}> ${folder}/)
  foreach(library IN LISTS arg_LIBRARIES)
    list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${library}> ${folder}/)
  endforeach()
  string(MAKE_C_IDENTIFIER "isolated_${arg_NAME}" copy_target)
  add_custom_target(${copy_target} ALL ${copies} VERBATIM)
  add_dependencies(${copy_target} ${arg_EXECUTABLE} ${arg_LIBRARIES})
  add_test(NAME ${arg_NAME}
           COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${folder}/$<TARGET_FILE_NAME:${arg_EXECUTABLE}> ${arg_ARGS}
           WORKING_DIRECTORY ${folder})
endfunction()
