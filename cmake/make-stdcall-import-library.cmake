# cmake -DOBJDUMP=... -DNM=... -DDLLTOOL=... -DDLL=X.dll -DIMPLIB=libX.dll.a
#       -P make-stdcall-import-library.cmake
# Writes the import library of X.dll so that each name X.dll exports is
# imported by that name under the symbol callers reference: "_name@N" for a
# __stdcall function, "_name" for any other. See windows-import-library.cmake.
cmake_policy(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]+\\[[ 0-9]+\\][^\n]*\n)*)" table "${dump}")
# Brackets would confuse CMake's list splitting.
string(REGEX REPLACE "[][]" "|" table "${CMAKE_MATCH_1}")
string(REGEX MATCHALL "\\|[ \t]+[A-Za-z_][A-Za-z0-9_]*" entries "${table}")
set(names "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^\\|[ \t]+" "" name "${entry}")
  list(APPEND names ${name})
endforeach()

execute_process(COMMAND ${NM} --defined-only ${DLL} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} ${DLL} failed")
endif()
string(REGEX MATCHALL " T _[A-Za-z_][A-Za-z0-9_]*@[0-9]+\n" decorated "${symbols}")

get_filename_component(dll_name ${DLL} NAME)
set(def "LIBRARY \"${dll_name}\"\nEXPORTS\n")
set(stdcall_count 0)
foreach(name IN LISTS names)
  set(entry ${name})
  foreach(symbol IN LISTS decorated)
    if(symbol MATCHES " T _${name}(@[0-9]+)\n")
      set(entry ${name}${CMAKE_MATCH_1})
      math(EXPR stdcall_count "${stdcall_count} + 1")
      break()
    endif()
  endforeach()
  string(APPEND def "  ${entry}\n")
endforeach()
if(stdcall_count EQUAL 0)
  message(FATAL_ERROR "no exported __stdcall function found in ${DLL}")
endif()

get_filename_component(implib_dir ${IMPLIB} DIRECTORY)
set(decorated_def ${implib_dir}/${dll_name}.stdcall.def)
file(WRITE ${decorated_def} "${def}")
execute_process(COMMAND ${DLLTOOL} --kill-at --input-def ${decorated_def} --dllname ${dll_name}
                        --output-lib ${IMPLIB}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${DLLTOOL} could not write ${IMPLIB}")
endif()
