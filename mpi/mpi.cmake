# follicle-sweep-mpi is built where MPI is found; FOLLICLE_MPI=ON requires
# it (the test run does), OFF leaves it out. A cross build looks for MPI
# only when asked: it would find the building machine's.
set(FOLLICLE_MPI AUTO CACHE STRING "Build follicle-sweep-mpi: AUTO (where MPI is found), ON (MPI required) or OFF")
set_property(CACHE FOLLICLE_MPI PROPERTY STRINGS AUTO ON OFF)
if(FOLLICLE_MPI STREQUAL "ON")
  find_package(MPI REQUIRED COMPONENTS CXX)
elseif(FOLLICLE_MPI STREQUAL "AUTO" AND NOT CMAKE_CROSSCOMPILING)
  find_package(MPI COMPONENTS CXX)
elseif(NOT FOLLICLE_MPI MATCHES "^(AUTO|OFF)$")
  message(FATAL_ERROR "FOLLICLE_MPI must be AUTO, ON or OFF; got \"${FOLLICLE_MPI}\"")
endif()
if(MPI_CXX_FOUND AND NOT FOLLICLE_MPI STREQUAL "OFF")
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR} ${CMAKE_BINARY_DIR}/mpi)
endif()
