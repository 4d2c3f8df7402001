# The network page of `tarnvik serve`, embedded into the program: the page's
# own files (this folder) and the plotting library from its npm package.
#
# npm runs at configure time, in the build tree (`npm ci` from the committed
# lock file, so the same version every time and, once npm's cache has it,
# without the network). Without npm, or when it fails, the build goes on and
# the page is embedded without its plot (the page says so).
#
# tarnvik_page_assets(VARIABLE) sets VARIABLE to the generated source file.
function(tarnvik_page_assets out_var)
  set(web ${PROJECT_SOURCE_DIR}/tools/web)
  set(npm_dir ${CMAKE_BINARY_DIR}/web-npm)
  set(plot_js ${npm_dir}/node_modules/uplot/dist/uPlot.iife.min.js)
  set(plot_css ${npm_dir}/node_modules/uplot/dist/uPlot.min.css)
  set(plot_license ${npm_dir}/node_modules/uplot/LICENSE)

  file(SHA256 ${web}/package-lock.json lock_hash)
  set(stamp ${npm_dir}/installed.stamp)
  set(installed_hash "")
  if(EXISTS ${stamp})
    file(READ ${stamp} installed_hash)
  endif()
  if(NOT installed_hash STREQUAL lock_hash OR NOT EXISTS ${plot_js})
    find_program(TARNVIK_NPM npm)
    if(TARNVIK_NPM)
      file(MAKE_DIRECTORY ${npm_dir})
      file(COPY ${web}/package.json ${web}/package-lock.json DESTINATION ${npm_dir})
      message(STATUS "Network page: npm ci (the plotting library)")
      execute_process(COMMAND ${TARNVIK_NPM} ci --no-audit --no-fund --ignore-scripts --loglevel=error
                      WORKING_DIRECTORY ${npm_dir} RESULT_VARIABLE npm_result OUTPUT_QUIET ERROR_VARIABLE npm_error
                      TIMEOUT 300)
      if(npm_result EQUAL 0 AND EXISTS ${plot_js})
        file(WRITE ${stamp} ${lock_hash})
      else()
        message(WARNING "Network page: npm ci failed (${npm_result}): ${npm_error}; the page is built without its plot")
      endif()
    else()
      message(WARNING "Network page: npm is missing; the page is built without its plot")
    endif()
  endif()
  # Re-run configure when the lock file changes.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${web}/package-lock.json)

  set(manifest "/index.html\ttext/html|charset=utf-8\t${web}/index.html\n")
  string(APPEND manifest "/app.js\ttext/javascript|charset=utf-8\t${web}/app.js\n")
  string(APPEND manifest "/style.css\ttext/css|charset=utf-8\t${web}/style.css\n")
  set(depends ${web}/index.html ${web}/app.js ${web}/style.css)
  if(EXISTS ${plot_js} AND EXISTS ${plot_css})
    string(APPEND manifest "/uplot.js\ttext/javascript|charset=utf-8\t${plot_js}\n")
    string(APPEND manifest "/uplot.css\ttext/css|charset=utf-8\t${plot_css}\n")
    string(APPEND manifest "/uplot-license.txt\ttext/plain|charset=utf-8\t${plot_license}\n")
    list(APPEND depends ${plot_js} ${plot_css} ${plot_license})
  endif()
  set(manifest_file ${CMAKE_CURRENT_BINARY_DIR}/page_assets.manifest)
  file(WRITE ${manifest_file}.new "${manifest}")
  file(COPY_FILE ${manifest_file}.new ${manifest_file} ONLY_IF_DIFFERENT)

  set(output ${CMAKE_CURRENT_BINARY_DIR}/page_assets.cpp)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest_file} -DOUTPUT=${output}
                             -P ${web}/embed_page.cmake
                     DEPENDS ${manifest_file} ${depends} ${web}/embed_page.cmake
                     COMMENT "Embedding the network page"
                     VERBATIM)
  set(${out_var} ${output} PARENT_SCOPE)
endfunction()
