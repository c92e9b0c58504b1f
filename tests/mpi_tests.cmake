# The tests of follicle-sweep-mpi, where it is built (included by
# tests/CMakeLists.txt). They start jobs with the launcher that CMake's
# FindMPI found (MPIEXEC_EXECUTABLE, MPIEXEC_NUMPROC_FLAG,
# MPIEXEC_PREFLAGS), natively: the label mpi keeps them out of the emulated
# test presets. Open MPI refuses to start as root unless told, here in the
# tests' environment alone. In a sanitized build, Open MPI's own
# allocations that it never frees are suppressed (lsan_openmpi.supp); its
# libraries keep no frame pointers, so the leak checker unwinds without
# them, to see that library in every such stack.
set(mpi_environment OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1)
if(FOLLICLE_SANITIZE)
  list(APPEND mpi_environment "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan_openmpi.supp:print_suppressions=0:fast_unwind_on_malloc=0")
endif()
set(launcher "'${MPIEXEC_EXECUTABLE}'")
set(launcher_preflags "")
foreach(flag IN LISTS MPIEXEC_PREFLAGS)
  string(APPEND launcher_preflags "'${flag}' ")
endforeach()

add_executable(population_split_tests population_split_test.cpp)
target_link_libraries(population_split_tests PRIVATE follicle_sweep_mpi GTest::gtest_main)
gtest_discover_tests(population_split_tests DISCOVERY_TIMEOUT 120)

# The watchdog and the ranks' agreement on the run, without a job.
add_executable(mpi_watchdog_tests mpi_call_watchdog_test.cpp mpi_option_agreement_test.cpp)
target_link_libraries(mpi_watchdog_tests PRIVATE follicle_sweep_mpi GTest::gtest_main)
gtest_discover_tests(mpi_watchdog_tests DISCOVERY_TIMEOUT 120)

# The real program; each test starts jobs of up to 4 processes.
add_executable(mpi_sweep_executable_tests mpi_sweep_executable_test.cpp)
target_link_libraries(mpi_sweep_executable_tests PRIVATE GTest::gtest_main)
target_include_directories(mpi_sweep_executable_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(mpi_sweep_executable_tests PRIVATE
  FOLLICLE_MPIEXEC="${launcher}" FOLLICLE_MPIEXEC_NUMPROC_FLAG="'${MPIEXEC_NUMPROC_FLAG}'"
  FOLLICLE_MPIEXEC_PREFLAGS="${launcher_preflags}"
  FOLLICLE_SWEEP_MPI_COMMAND="'$<TARGET_FILE:follicle-sweep-mpi>'"
  FOLLICLE_SWEEP_COMMAND="'$<TARGET_FILE:follicle-sweep>'" FOLLICLE_PYTHON="${SYSTEM_PYTHON3}")
add_dependencies(mpi_sweep_executable_tests follicle-sweep-mpi follicle-sweep)
gtest_discover_tests(mpi_sweep_executable_tests PROPERTIES PROCESSORS 4 TIMEOUT 300 DISCOVERY_TIMEOUT 120)

# The discovered tests' labels and environment are lists, which the
# discovery's own PROPERTIES would flatten: set after it, on its test lists.
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/mpi_test_properties.cmake CONTENT "
foreach(tests IN ITEMS population_split_tests_TESTS mpi_watchdog_tests_TESTS mpi_sweep_executable_tests_TESTS)
  if(\${tests})
    set_tests_properties(\${\${tests}} PROPERTIES LABELS \"quick;mpi\" ENVIRONMENT \"${mpi_environment}\")
  endif()
endforeach()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/mpi_test_properties.cmake)

# The engine inside a job of 2 ranks, over each transport.
add_executable(mpi_engine_tests mpi_engine_test.cpp)
target_link_libraries(mpi_engine_tests PRIVATE follicle_sweep_mpi follicle_json GTest::gtest)
foreach(transport IN ITEMS shared_memory tcp_loopback)
  if(transport STREQUAL "shared_memory")
    set(transport_flags --mca btl self,vader --mca oob_tcp_if_include lo)
  else()
    set(transport_flags --mca btl self,tcp --mca btl_tcp_if_include lo --mca oob_tcp_if_include lo)
  endif()
  add_test(NAME mpi_engine_2_ranks_${transport}
    COMMAND ${MPIEXEC_EXECUTABLE} ${MPIEXEC_NUMPROC_FLAG} 2 ${MPIEXEC_PREFLAGS} --oversubscribe ${transport_flags}
            $<TARGET_FILE:mpi_engine_tests> ${MPIEXEC_POSTFLAGS})
  set_tests_properties(mpi_engine_2_ranks_${transport} PROPERTIES LABELS "quick;mpi" ENVIRONMENT "${mpi_environment}"
                       PROCESSORS 2 TIMEOUT 300)
endforeach()

# tools/mpi_scaling.py at 1 and 2 ranks, and the plot of what it writes.
add_test(NAME mpi_scaling_tool
  COMMAND ${SYSTEM_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/mpi_scaling_test.py $<TARGET_FILE:follicle-sweep-mpi>
          ${MPIEXEC_EXECUTABLE})
set_tests_properties(mpi_scaling_tool PROPERTIES LABELS "quick;mpi" ENVIRONMENT "${mpi_environment}" PROCESSORS 2
                     TIMEOUT 300)
