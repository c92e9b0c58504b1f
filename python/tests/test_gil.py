"""The GIL is released while a stepper runs, so that other Python threads
run meanwhile (and can step populations of their own)."""
import sys
import threading

import numpy as np
import pytest

import follicle
from support import SCHEMES, start_population


@pytest.mark.parametrize("threads", [1, "all"])
@pytest.mark.parametrize("scheme", SCHEMES)
def test_another_thread_runs_python_while_a_step_runs(scheme, threads):
    arrays = start_population(50000, np.random.default_rng(5))
    seen = threading.Event()
    worker_state = {"calls": 0, "finished": False}

    def stepping():
        while not seen.is_set() and worker_state["calls"] < 200:
            SCHEMES[scheme](*arrays[:5], 20, arrays[5], threads=threads)
            worker_state["calls"] += 1
        worker_state["finished"] = True

    # With a switch interval this long, a thread that holds the GIL keeps it
    # until it lets go of it itself: the worker, once started, runs alone
    # until a step releases the GIL, or until all its calls are done.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        worker = threading.Thread(target=stepping)
        worker.start()  # returns only once the worker has let go of the GIL
        ran_while_stepping = not worker_state["finished"]
        seen.set()
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert ran_while_stepping, "the main thread ran only after all %d calls" % worker_state["calls"]
