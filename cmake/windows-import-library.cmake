# A 32-bit Windows DLL that exports __stdcall functions under their plain
# names (through its module-definition file) needs an import library that
# maps the decorated names callers reference ("_DOV_InitPort@12") to those
# plain names; the one the linker writes lists plain names only, so programs
# that link the DLL directly fail with "undefined reference to
# `DOV_InitPort@12'". After each link this rewrites the import library with
# dlltool from the decorated names found in the DLL's own symbol table.
# Programs that bind by name (LoadLibraryA/GetProcAddress) do not need it.
#
# tarnvik_stdcall_import_library(<shared library target>)
function(tarnvik_stdcall_import_library target)
  if(NOT WIN32 OR NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
    return()
  endif()
  if(NOT CMAKE_DLLTOOL)
    find_program(CMAKE_DLLTOOL NAMES ${TARNVIK_MINGW_TRIPLE}-dlltool dlltool REQUIRED)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DNM=${CMAKE_NM} -DDLLTOOL=${CMAKE_DLLTOOL}
            -DDLL=$<TARGET_FILE:${target}> -DIMPLIB=$<TARGET_LINKER_FILE:${target}>
            -P ${CMAKE_SOURCE_DIR}/cmake/make-stdcall-import-library.cmake
    VERBATIM)
endfunction()
