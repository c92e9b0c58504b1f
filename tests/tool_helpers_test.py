#!/usr/bin/python3
"""Tests of the tools' small shared parts: the progress lines of
tools/progress.py, and tools/mpi_scaling.py's hints for a launcher that
refused a job, from what Open MPI 4.1 says (shortened) and the environment."""
import io
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import mpi_scaling  # noqa: E402
from progress import Progress  # noqa: E402

ROOT = ("mpiexec has detected an attempt to run as root.\n\nRunning as root is *strongly* discouraged ...\n"
        "the variable OMPI_ALLOW_RUN_AS_ROOT=1 to indicate the desire to override this\n"
        "protection, and OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 to confirm the choice and\n")
SLOTS = ("There are not enough slots available in the system to satisfy the 40\n"
         "slots that were requested by the application:\n\n  follicle-sweep-mpi\n")
BOTH = {"OMPI_ALLOW_RUN_AS_ROOT": "1", "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM": "1"}


class Terminal(io.StringIO):
    def isatty(self):
        return True


class Tool_Helpers(unittest.TestCase):
    def test_launcher_hints(self):
        cases = [
            ("root, neither variable", ROOT, {}, "", "without OMPI_ALLOW_RUN_AS_ROOT=1 and OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1:"),
            ("root, no confirmation", ROOT, {"OMPI_ALLOW_RUN_AS_ROOT": "1"}, "", "without OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1:"),
            ("root, no first variable", ROOT, {"OMPI_ALLOW_RUN_AS_ROOT_CONFIRM": "1", "OMPI_ALLOW_RUN_AS_ROOT": "yes"}, "",
             "without OMPI_ALLOW_RUN_AS_ROOT=1:"),
            ("root with both", ROOT, BOTH, "", "add --allow-run-as-root to --launcher-flags"),
            ("slots", SLOTS, BOTH, "", "add --oversubscribe to the launcher's options, --launcher-flags --oversubscribe,"),
            ("slots, flags kept", SLOTS, BOTH, "--bind-to core --mca btl self,vader",
             "--launcher-flags '--bind-to core --mca btl self,vader --oversubscribe'"),
            ("slots, oversubscribed", SLOTS, BOTH, "--oversubscribe", "the slots of the hosts given to the launcher"),
            ("another failure", "follicle-sweep-mpi: rank 1 of 2: cannot allocate\n", {}, "", None),
        ]
        for name, stderr, environment, flags, hint in cases:
            with self.subTest(name):
                got = mpi_scaling.launcher_hint(stderr, environment, flags)
                if hint is None:
                    self.assertIsNone(got)
                else:
                    self.assertIn(hint, got or "")
                    if "slots" in name and "oversubscribed" not in name:
                        self.assertNotIn("OMPI_ALLOW", got)

    def test_progress_lines_and_bar(self):
        now = [100.0]
        clock = lambda: now[0]  # noqa: E731
        for stream, expected in [
            (io.StringIO(), "[  0 s] configuring (1 of 3)\n[ 12 s] RK4 steps 20 (2 of 3)\n[ 75 s] plot (3 of 3)\n"),
            (Terminal(), "\r[  0 s] [--------------------] (1 of 3) configuring\033[K"
                         "\r[ 12 s] [######--------------] (2 of 3) RK4 steps 20\033[K"
                         "\r[ 75 s] [#############-------] (3 of 3) plot\033[K\r\033[K"),
        ]:
            with self.subTest(type(stream).__name__):
                now[0] = 100.0
                progress = Progress(3, stream, clock)
                for seconds, what in ((0, "configuring"), (12.9, "RK4 steps 20"), (75, "plot")):
                    now[0] = 100.0 + seconds
                    progress.step(what)
                progress.end()
                progress.end()  # once only
                self.assertEqual(expected, stream.getvalue())

    def test_progress_without_a_standard_error(self):
        closed = io.StringIO()
        closed.close()
        for stream in (closed, open(os.devnull, "w")):
            with self.subTest(repr(stream)):
                progress = Progress(1, stream)
                progress.step("work")
                progress.end()
                stream.close()


if __name__ == "__main__":
    unittest.main()
