# follicle-plot: tools/plot_times.py as cmake --install puts it in bin. In
# the source tree the tool takes its version from the CMakeLists.txt beside
# tools/, which no prefix has: the installed copy is made at build time with
# the version written in, and it names itself follicle-plot in its usage,
# messages and --version. The copy needs nothing else: Debian's
# /usr/bin/python3 (its first line) with matplotlib; the list of columns
# that the tool imports from beside itself (tools/result_columns.py) is
# written in place of the import.
#
# Included: the rule that makes <build>/follicle-plot, and its install.
# Run as a script, the copy itself:
#   cmake -DINPUT=tools/plot_times.py -DOUTPUT=FILE -DVERSION=1.0.0 -P cmake/follicle_plot.cmake
if(CMAKE_SCRIPT_MODE_FILE)
  # Where `marker` stands in the text, which holds it exactly once or the
  # copy cannot be made: else the message names the `line` and the `job`.
  function(find_once marker line job result)
    string(FIND "${text}" "${marker}" at)
    string(FIND "${text}" "${marker}" last REVERSE)
    if(at EQUAL -1 OR NOT at EQUAL last)
      message(FATAL_ERROR "${INPUT} has not one line '${line}': cmake/follicle_plot.cmake cannot ${job}")
    endif()
    set(${result} ${at} PARENT_SCOPE)
  endfunction()
  file(READ ${INPUT} text)
  # The name: the tool's own name for itself must be there, or the copy
  # would still call itself plot_times.py.
  if(NOT text MATCHES "\nPROGRAM = \"plot_times\\.py\"\n")
    message(FATAL_ERROR "${INPUT} no longer has the line PROGRAM = \"plot_times.py\": "
                        "cmake/follicle_plot.cmake cannot name the installed copy follicle-plot")
  endif()
  set(import "\nsys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))\nfrom result_columns import ")
  find_once("${import}" "from result_columns import ..." "write the columns into the installed copy" at)
  string(SUBSTRING "${text}" 0 ${at} before)
  string(LENGTH "${import}" length)
  math(EXPR at "${at} + ${length}")
  string(SUBSTRING "${text}" ${at} -1 after)
  string(FIND "${after}" "\n" end)
  string(SUBSTRING "${after}" ${end} -1 after)
  get_filename_component(tools ${INPUT} DIRECTORY)
  file(READ ${tools}/result_columns.py columns)
  set(text "${before}\n${columns}${after}")
  string(REPLACE "plot_times.py" "follicle-plot" text "${text}")
  # The version: a version() defined after the tool's own, just before its
  # entry point, takes its place.
  set(entry "\nif __name__ == \"__main__\":\n")
  find_once("${entry}" "if __name__ == \"__main__\":" "write the version into the installed copy" at)
  string(REPLACE "${entry}" "
def version():
    \"\"\"The project's version, that of the build that installed this copy.\"\"\"
    return \"${VERSION}\"

${entry}" text "${text}")
  file(WRITE ${OUTPUT}.tmp "${text}")
  file(CHMOD ${OUTPUT}.tmp PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                        WORLD_READ WORLD_EXECUTE)
  file(RENAME ${OUTPUT}.tmp ${OUTPUT})
  return()
endif()

set(FOLLICLE_PLOT ${CMAKE_BINARY_DIR}/follicle-plot)
add_custom_command(OUTPUT ${FOLLICLE_PLOT}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/tools/plot_times.py -DOUTPUT=${FOLLICLE_PLOT}
          -DVERSION=${PROJECT_VERSION} -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/plot_times.py ${PROJECT_SOURCE_DIR}/tools/result_columns.py
          ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Making follicle-plot from tools/plot_times.py"
  VERBATIM)
add_custom_target(follicle_plot ALL DEPENDS ${FOLLICLE_PLOT})
install(PROGRAMS ${FOLLICLE_PLOT} DESTINATION ${CMAKE_INSTALL_BINDIR})
