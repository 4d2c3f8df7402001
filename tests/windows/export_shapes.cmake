# cmake -DDEF=Tarnvik.def -DOUT=master_export_shapes.inc -P export_shapes.cmake
# One STDCALL_CHECK_SHAPE(name) line per name the module-definition file
# exports, so that the calling-convention check covers every export.
file(STRINGS ${DEF} lines)
set(in_exports FALSE)
set(shapes "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "EXPORTS")
    set(in_exports TRUE)
  elseif(in_exports AND line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)")
    string(APPEND shapes "STDCALL_CHECK_SHAPE(${CMAKE_MATCH_1})\n")
  endif()
endforeach()
if(shapes STREQUAL "")
  message(FATAL_ERROR "${DEF} lists no exports")
endif()
file(CONFIGURE OUTPUT ${OUT} CONTENT "${shapes}")
