"""The columns of the programs' result files that the tools read, by name.

docs/reference.md documents every one of them, and tests/tool_helpers_test.py
and tests/mpi_scaling_test.py check that it does and that the programs
write them. The tools find each column by its name in a file's header (or a
JSON row's keys), so that columns added or moved do not matter; a column
that a tool needs is named here and nowhere else.
"""

# A sweep's rows as a series (plot_times.py): follicle-sweep's and
# follicle-sweep-mpi's CSV (--output) and JSON rows. Every row also says
# whether it was valid, and follicle-sweep-mpi's name the ranks of the job.
SERIES = ("N", "total_ms", "ns_per_follicle_step")
SERIES_NOTES = ("valid", "ranks")

# follicle-sweep --scaling's CSV, as plot_times.py --scaling draws it.
SCALING = ("threads", "N", "total_ms", "speedup", "efficiency", "ceiling_speedup", "share_of_ceiling",
           "pinned_ceiling_speedup", "steal_percent", "load", "valid")

# follicle-sweep-mpi --bound's JSON, as tools/mpi_scaling.py reads it.
MPI_ROW = ("N", "ranks", "threads", "slices", "total_ms", "sync_us", "bound_ms", "rank_bound_ms",
           "follicle_steps_per_s", "ceiling_follicle_steps_per_s", "steal_percent", "digest", "valid")
MPI_CONTEXT = ("cpu_model", "cpus_usable", "mpi_library")

# tools/mpi_scaling.py's CSV, in the order it writes them; plot_times.py
# --mpi-scaling draws MPI_SCALING_DRAWN, and the ceiling's two where a file
# has them (mpi_scaling.py wrote none before it measured the ceiling).
MPI_SCALING = ("ranks", "threads_per_rank", "follicles_per_rank", "follicles", "total_ms", "sync_us", "time_ms",
               "speedup", "efficiency", "bound_ms", "bound_speedup", "share_of_bound", "share_of_rank_bound",
               "ceiling_speedup", "share_of_ceiling", "steal_percent", "digest", "valid")
MPI_SCALING_DRAWN = ("ranks", "threads_per_rank", "follicles", "speedup", "efficiency", "bound_speedup",
                     "share_of_bound", "valid")
MPI_SCALING_CEILING = ("ceiling_speedup", "share_of_ceiling")

# The numbers among them: whole numbers, or decimals; "-" stands for a
# value not known in UNKNOWN (no pinned ceiling where threads may not be
# pinned, no steal or load where the system does not tell).
WHOLE = frozenset(("N", "threads", "ranks", "threads_per_rank", "follicles"))
UNKNOWN = frozenset(("pinned_ceiling_speedup", "steal_percent", "load"))

# The JSON rows and context that tools/compare_runs.py reads: every timed
# call (call_ms, from schema_version 2 on; the median alone before), the
# share of subnormal values in the final state, and the machine's noise.
COMPARE_ROW = ("N", "threads", "ranks", "median_call_ms", "call_ms", "subnormal_share", "steal_percent")
COMPARE_CONTEXT = ("schema_version", "stepper", "cpus_usable", "load_average_start", "load_average_end")
