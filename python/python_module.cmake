# Whether to build the Python module follicle (python/), decided before the
# libraries are defined: an extension is a shared object, so the libraries it
# links must then be compiled position-independent.
#
#   FOLLICLE_PYTHON=AUTO  (the default of a top-level build) build it when
#                         Debian's Python headers and pybind11 are there (and,
#                         with the tests, numpy and pytest); otherwise say what
#                         is missing and leave it out, so that a fresh machine
#                         still builds the benchmark
#   FOLLICLE_PYTHON=ON    build it; anything missing stops the configuration
#   FOLLICLE_PYTHON=OFF   (the default of a project that includes this one)
#
# Sets FOLLICLE_BUILD_PYTHON, and FOLLICLE_PYTHON_INSTALL_DIR, the module's
# place below the install prefix.
if(PROJECT_IS_TOP_LEVEL)
  set(default AUTO)
else()
  set(default OFF)
endif()
set(FOLLICLE_PYTHON ${default} CACHE STRING
    "Build the Python module follicle: AUTO (when pybind11 and Python's headers are found), ON or OFF")
set_property(CACHE FOLLICLE_PYTHON PROPERTY STRINGS AUTO ON OFF)
string(TOUPPER "${FOLLICLE_PYTHON}" python_choice)
if(NOT python_choice MATCHES "^(AUTO|ON|OFF|TRUE|FALSE|YES|NO|1|0)$")
  message(FATAL_ERROR "FOLLICLE_PYTHON must be AUTO, ON or OFF; got \"${FOLLICLE_PYTHON}\"")
endif()
set(python_required OFF)
if(python_choice MATCHES "^(ON|TRUE|YES|1)$")
  set(python_required ON)
endif()

set(FOLLICLE_BUILD_PYTHON OFF)
set(python_missing "")
set(python_remedy "bash tools/install-deps.sh installs the packages")
if(python_choice STREQUAL "AUTO" OR python_required)
  # A module is loaded by the interpreter of the machine it runs on: a cross
  # build has none of its target, and a sanitized module needs the sanitizer's
  # runtime loaded before the interpreter starts.
  if(CMAKE_CROSSCOMPILING)
    set(python_missing "a Python of the target (this is a cross build)")
    set(python_remedy "build it natively")
  elseif(FOLLICLE_SANITIZE)
    set(python_missing "a sanitized Python (a sanitized module cannot load into a plain one)")
    set(python_remedy "build it without FOLLICLE_SANITIZE")
  else()
    # Debian's interpreter by name: the first python3 on the PATH may be
    # another build, whose headers and numpy are not the system's.
    if(NOT DEFINED Python_EXECUTABLE)
      set(Python_EXECUTABLE /usr/bin/python3)
    endif()
    find_package(Python 3 QUIET COMPONENTS Interpreter Development.Module)
    if(NOT Python_Development.Module_FOUND)
      list(APPEND python_missing "Python's headers for ${Python_EXECUTABLE} (python3-dev)")
    else()
      find_package(pybind11 2.6 CONFIG QUIET)
      if(NOT pybind11_FOUND)
        list(APPEND python_missing "pybind11 (pybind11-dev, python3-pybind11)")
      endif()
      if(FOLLICLE_TESTS)
        foreach(python_package IN ITEMS numpy pytest)
          execute_process(COMMAND ${Python_EXECUTABLE} -c "import ${python_package}"
                          RESULT_VARIABLE import_failed OUTPUT_QUIET ERROR_QUIET)
          if(import_failed)
            list(APPEND python_missing "${python_package} for the module's tests (python3-${python_package})")
          endif()
        endforeach()
      endif()
    endif()
  endif()
  if(python_missing STREQUAL "")
    set(FOLLICLE_BUILD_PYTHON ON)
  else()
    list(JOIN python_missing ", " python_missing)
    if(python_required)
      message(FATAL_ERROR "FOLLICLE_PYTHON is ON but the Python module needs ${python_missing}; ${python_remedy}")
    endif()
    message(STATUS "Python module follicle: not built, it needs ${python_missing} (FOLLICLE_PYTHON=AUTO)")
  endif()
endif()

if(FOLLICLE_BUILD_PYTHON)
  # The place Debian's interpreter searches below the prefix
  # (/usr/local/lib/python3.11/dist-packages for the default prefix).
  set(FOLLICLE_PYTHON_INSTALL_DIR lib/python${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}/dist-packages
      CACHE STRING "Where cmake --install puts the Python module, relative to the install prefix")
  message(STATUS "Python module follicle: built for ${Python_EXECUTABLE} ${Python_VERSION}, "
                 "installed to <prefix>/${FOLLICLE_PYTHON_INSTALL_DIR}")
endif()
