"""The long calls run in slices, with the GIL taken back between two slices
to run the Python signal handlers: the slices give the bits of one call
over the whole population, and Ctrl-C ends a call at the next slice, with
the follicles before it written and the others untouched."""
import signal
import threading
import time

import numpy as np
import pytest

import follicle
from support import SCHEMES, copies, reference_step, same_bits, seeded_goldens, special_population

# one slice of the fill functions (Fill_Slice in follicle_module.cpp)
FILL_SLICE = 1 << 17


@pytest.mark.parametrize("threads", [1, 2])
@pytest.mark.parametrize("path", ["auto", "plain"])
@pytest.mark.parametrize("scheme", SCHEMES)
def test_a_stepper_in_slices_gives_the_arrays_of_one_call(scheme, path, threads, tmp_path):
    """4096 steps make a slice a few hundred follicles long on a vector
    path and some 30 on the plain one: 2000 follicles (a fifth of them
    zeros, subnormals, infinities and NaNs) are several slices, compared
    with one call of the library's stepper from C++."""
    start = special_population(2000, seed=27)
    arrays = copies(start)
    SCHEMES[scheme](*arrays[:5], 4097, arrays[5], threads=threads, path=path)
    want = reference_step(scheme, path, threads, 4097, start, tmp_path)
    for name, got, expected in zip(("I", "Tg_Free", "Tg_Iod", "T4", "Diam", "Stim"), arrays, want):
        assert same_bits(got, expected), name


def test_seeded_diameters_beyond_the_first_slices_are_the_golden_ones():
    """Follicle 2^24 is in slice 128: its seeded diameter is the golden one."""
    rows = [row for row in seeded_goldens("Seeded_Diam_Goldens") if row[0] == 1 and row[1] <= 1 << 24]
    Diam = np.zeros((1 << 24) + 1, dtype=np.float32)
    follicle.generate_diam(Diam, 1)
    for _, i, want in rows:
        assert same_bits(Diam[i:i + 1], np.array([want])), "follicle %d" % i


def test_diam_of_in_slices_is_diam_of_each_follicle():
    rng = np.random.default_rng(2)
    I, S = (rng.lognormal(0, 1, 3 * FILL_SLICE + 5).astype(np.float32) for _ in range(2))
    whole = follicle.diam_of(I, S)
    for edge in (FILL_SLICE, 2 * FILL_SLICE, 3 * FILL_SLICE):
        assert same_bits(whole[edge - 3:edge + 3], follicle.diam_of(I[edge - 3:edge + 3], S[edge - 3:edge + 3]))


def stepper(scheme, threads):
    """65536 steps of 65536 follicles: seconds of work in slices of a few
    blocks, the arrays' first element written by the first slice."""
    def start():
        arrays = follicle.population(1 << 16)
        follicle.generate_diam(arrays[4], 3)
        follicle.init_state(arrays[4], *arrays[:4])
        follicle.fill_stim(arrays[5])
        return arrays
    return (start, lambda arrays: SCHEMES[scheme](*arrays[:5], 1 << 16, arrays[5], threads=threads), 0,
            follicle.automatic_path().euler_block_follicles if scheme == "euler" else
            follicle.automatic_path().block_follicles)


def seeded_diameters():
    """2^24 seeded diameters: 128 slices, a second of work."""
    return (lambda: [np.zeros(1 << 24, dtype=np.float32)], lambda arrays: follicle.generate_diam(arrays[0], 5), 0,
            FILL_SLICE)


# what is interrupted: (fresh arrays, the call, the array whose first element the first slice writes,
# what a slice's length is a multiple of: a stepper's block, so that the slices give the bits of one call)
LONG_CALLS = {
    "step_rk4": stepper("rk4", 1),
    "step_rk4-all-threads": stepper("rk4", "all"),
    "step_euler": stepper("euler", 1),
    "generate_diam": seeded_diameters(),
}


@pytest.mark.parametrize("name", LONG_CALLS)
def test_ctrl_c_ends_a_long_call_between_slices(name):
    """SIGINT, sent once the first slice has written the first follicle,
    raises KeyboardInterrupt from the call itself, at the end of a slice:
    follicles 0 .. follicles_done - 1 are written, and the others are
    untouched."""
    fresh, call, watched, multiple = LONG_CALLS[name]
    arrays = fresh()
    start = copies(arrays)
    over = threading.Event()

    def interrupt():
        while arrays[watched][0] == start[watched][0] and not over.is_set():
            time.sleep(0.001)
        if not over.is_set():
            signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)

    handler = signal.signal(signal.SIGINT, signal.default_int_handler)
    sender = threading.Thread(target=interrupt)
    raised, returned = None, False
    try:
        sender.start()
        try:
            call(arrays)
            returned = True  # a signal seen only now raises in what follows
            over.set()
            sender.join()
        except KeyboardInterrupt as e:
            raised = e
    finally:
        over.set()
        sender.join()
        signal.signal(signal.SIGINT, handler)
    assert raised is not None and not returned, "the call ran to its end"
    done = raised.follicles_done
    assert 0 < done < len(arrays[0]) and done % multiple == 0
    assert "follicles 0 .. %d of %d are written" % (done - 1, len(arrays[0])) in raised.__notes__[0]
    for got, before in zip(arrays, start):
        assert same_bits(got[done:], before[done:])
    assert not same_bits(arrays[watched][:done], start[watched][:done])
