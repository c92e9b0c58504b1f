"""Every argument that is not exactly what a function takes is refused with
an exception that names it and says what is wrong, and nothing is written:
no argument is ever converted, because a converted copy would take the
results of an in-place call."""
import numpy as np
import pytest

import follicle

N = 100


def state(k):
    return np.linspace(0.5 + k, 1.5 + k, N, dtype=np.float32)


def stepper_arguments():
    return {"I": state(0), "Tg_Free": state(1), "Tg_Iod": state(2), "T4": state(3), "Diam": state(4), "steps": 10,
            "Stim": state(5)}


def call_stepper(step):
    return lambda a: step(a["I"], a["Tg_Free"], a["Tg_Iod"], a["T4"], a["Diam"], a["steps"], a["Stim"],
                          **{k: a[k] for k in ("N", "threads", "path") if k in a})


# name: (call, fresh arguments, the arrays it writes, the arrays it only reads)
FUNCTIONS = {
    "step_rk4": (call_stepper(follicle.step_rk4), stepper_arguments,
                 ("I", "Tg_Free", "Tg_Iod", "T4", "Diam"), ("Stim",)),
    "step_euler": (call_stepper(follicle.step_euler), stepper_arguments,
                   ("I", "Tg_Free", "Tg_Iod", "T4", "Diam"), ("Stim",)),
    "init_state": (lambda a: follicle.init_state(a["Diam"], a["I"], a["Tg_Free"], a["Tg_Iod"], a["T4"],
                                                 **{k: a[k] for k in ("N",) if k in a}),
                   lambda: {"Diam": state(4), "I": state(0), "Tg_Free": state(1), "Tg_Iod": state(2), "T4": state(3)},
                   ("I", "Tg_Free", "Tg_Iod", "T4"), ("Diam",)),
    "fill_stim": (lambda a: follicle.fill_stim(a["Stim"], **{k: a[k] for k in ("N",) if k in a}),
                  lambda: {"Stim": state(5)}, ("Stim",), ()),
    "generate_diam": (lambda a: follicle.generate_diam(a["Diam"], **{k: a[k] for k in ("N", "seed") if k in a}),
                      lambda: {"Diam": state(4)}, ("Diam",), ()),
    "diam_of": (lambda a: follicle.diam_of(a["I"], a["S"], **{k: a[k] for k in ("N",) if k in a}),
                lambda: {"I": state(0), "S": state(1)}, (), ("I", "S")),
    "state_digest": (lambda a: follicle.state_digest(a["I"], a["Tg_Free"], a["Tg_Iod"], a["T4"], a["Diam"],
                                                     **{k: a[k] for k in ("N",) if k in a}),
                     lambda: {"I": state(0), "Tg_Free": state(1), "Tg_Iod": state(2), "T4": state(3), "Diam": state(4)},
                     (), ("I", "Tg_Free", "Tg_Iod", "T4", "Diam")),
}


def read_only(a):
    a = a.copy()
    a.flags.writeable = False
    return a


def unaligned(a):
    memory = bytearray(a.nbytes + 1)
    b = np.frombuffer(memory, dtype=np.float32, count=len(a), offset=1)
    b[:] = a
    return b


# what is wrong with an array: (id, make it so, exception, words of the message)
BAD_ARRAYS = [
    ("float64", lambda a: a.astype(np.float64), TypeError, "{} must have dtype float32, not float64"),
    ("int32", lambda a: a.astype(np.int32), TypeError, "{} must have dtype float32, not int32"),
    ("big-endian", lambda a: a.astype(">f4"), TypeError, "{} must be float32 in this machine's byte order"),
    ("a list", lambda a: a.tolist(), TypeError, "{} must be a numpy.ndarray of float32, not list"),
    ("Fortran order", lambda a: np.asfortranarray(a.reshape(10, -1)), ValueError,
     "{} must be C-contiguous, not in Fortran order"),
    ("a strided view", lambda a: np.repeat(a, 2)[::2], ValueError, "{} must be C-contiguous, not a strided view"),
    ("two-dimensional", lambda a: a.reshape(10, -1), ValueError, "{} must be one-dimensional"),
    ("unaligned", unaligned, ValueError, "{} must be aligned"),
    ("one element short", lambda a: a[:-1].copy(), ValueError, ("the arrays must have equal length", "{}: 99")),
    # the mask would be ignored and the masked elements written
    ("a masked array", lambda a: np.ma.masked_array(a, mask=np.arange(N) % 2 == 0), TypeError,
     "{} must be a numpy.ndarray of float32, not a numpy.ma.MaskedArray"),
    ("a numpy scalar", lambda a: a[0], TypeError, "{} must be a numpy.ndarray of float32, not numpy.float32"),
]
WRITTEN_ONLY = [("read-only", read_only, ValueError, "{} is read-only")]

# what is wrong with a number: (argument, value, exception, words of the message)
STEPPER_NUMBERS = [
    ("steps", 1, ValueError, "steps must be at least 2, not 1"),
    ("steps", -5, ValueError, "steps must be at least 2"),
    ("steps", 2**31, ValueError, "steps must be at most 2147483647"),
    ("steps", 10.0, TypeError, "steps must be a whole number, not float"),
    ("steps", True, TypeError, "steps must be a whole number, not bool"),
    ("steps", np.bool_(True), TypeError, "steps must be a whole number, not bool (numpy.bool_)"),
    ("steps", np.array(True), TypeError, "steps must be a whole number, not bool (numpy.ndarray)"),
    ("steps", np.array([10]), TypeError,
     "steps must be a whole number, not a numpy array of dtype int64 and shape (1,)"),
    ("steps", np.array(10.0), TypeError, "steps must be a whole number, not a numpy array of dtype float64"),
    ("N", N + 1, ValueError, "N = 101 exceeds the arrays' length 100"),
    ("N", -1, ValueError, "N must be at least 0"),
    ("N", 50.0, TypeError, "N must be a whole number"),
    ("N", np.bool_(True), TypeError, "N must be a whole number, not bool (numpy.bool_)"),
    ("threads", np.bool_(True), TypeError, "threads must be a whole number, not bool (numpy.bool_)"),
    ("threads", 0, ValueError, "threads must be at least 1 or 'all', not 0"),
    ("threads", "every", ValueError, "threads must be a whole number of at least 1 or 'all'"),
    ("path", "avx9", ValueError, "path 'avx9' is not a path of this build"),
    ("path", 2, TypeError, "path must be a str"),
] + [("path", p.name, ValueError, "path '%s' is not supported by this processor" % p.name)
     for p in follicle.vector_paths() if not p.supported]
SEED_NUMBERS = [
    ("seed", -1, ValueError, "seed must be at least 0 and below 2**64, not -1"),
    ("seed", 2**64, ValueError, "seed must be at least 0 and below 2**64"),
    ("seed", 1.0, TypeError, "seed must be a whole number, not float"),
    ("seed", np.bool_(False), TypeError, "seed must be a whole number, not bool (numpy.bool_)"),
    ("seed", np.array([1]), TypeError, "seed must be a whole number, not a numpy array"),
]
# N of the functions that are not steppers: those that write and those that only read
COUNT_NUMBERS = [
    ("N", N + 1, ValueError, "N = 101 exceeds the arrays' length 100"),
    ("N", -1, ValueError, "N must be at least 0"),
    ("N", 2**64, ValueError, "N = 18446744073709551616 exceeds the arrays' length 100"),
    ("N", 50.0, TypeError, "N must be a whole number, not float"),
    ("N", np.bool_(False), TypeError, "N must be a whole number, not bool (numpy.bool_)"),
    ("N", np.array(50.0), TypeError, "N must be a whole number, not a numpy array of dtype float64"),
    ("N", "50", TypeError, "N must be a whole number, not str"),
]


def replacing(name, bad):
    """A change of the arguments: the array called name made bad."""
    def change(arguments):
        arguments[name] = bad(arguments[name])
    return change


def setting(name, value):
    def change(arguments):
        arguments[name] = value
    return change


def overlapping(first, second):
    """The second array starts halfway into the first."""
    def change(arguments):
        memory = np.concatenate([arguments[first], arguments[second][N // 2:]])
        arguments[first], arguments[second] = memory[:N], memory[N // 2:]
    return change


def index_making_read_only(number, name, value):
    """A number whose __index__ makes the array called name read-only: the
    array is checked after the numbers are taken, and refused."""
    def change(arguments):
        array = arguments[name]

        class Number:
            def __index__(self):
                array.flags.writeable = False
                return value
        arguments[number] = Number()
    return change


def fragments(words, name):
    return tuple(w.format(name) for w in ((words,) if isinstance(words, str) else words))


def cases():
    for function, (_, _, written, read) in FUNCTIONS.items():
        names = written + read
        for name in names:
            for kind, bad, error, words in BAD_ARRAYS + (WRITTEN_ONLY if name in written else []):
                if kind == "one element short" and len(names) == 1:
                    continue
                yield pytest.param(function, replacing(name, bad), error, fragments(words, name),
                                   id="%s-%s-%s" % (function, name, kind))
        for first, second in zip(names, names[1:]) if written else ():
            yield pytest.param(function, overlapping(first, second), ValueError,
                               (first, second, "share memory: the arrays must not overlap"),
                               id="%s-%s-overlaps-%s" % (function, second, first))
        numbers = (STEPPER_NUMBERS if function.startswith("step_") else COUNT_NUMBERS) + (
            SEED_NUMBERS if function == "generate_diam" else [])
        for name, value, error, words in numbers:
            shown = "%s(%r)" % (type(value).__name__, value.tolist()) if isinstance(value, np.generic | np.ndarray) \
                else repr(value)
            yield pytest.param(function, setting(name, value), error, (words,), id="%s-%s=%s" % (function, name, shown))
        for number, value in {"steps": 10, "N": N, "seed": 1}.items() if written else ():
            if number in {n for n, _, _, _ in numbers}:
                yield pytest.param(function, index_making_read_only(number, written[0], value), ValueError,
                                   (written[0] + " is read-only",),
                                   id="%s-%s-read-only-by-%s" % (function, written[0], number))


@pytest.mark.parametrize("function, change, error, words", list(cases()))
def test_refused_with_a_message_and_nothing_written(function, change, error, words):
    call, fresh, _, _ = FUNCTIONS[function]
    arguments = fresh()
    change(arguments)
    before = {k: v.tobytes() for k, v in arguments.items() if isinstance(v, np.ndarray)}
    with pytest.raises(error) as raised:
        call(arguments)
    for w in words:
        assert w in str(raised.value)
    for k, b in before.items():
        assert arguments[k].tobytes() == b, "%s was written" % k


def changing(*changes):
    def change(arguments):
        for c in changes:
            c(arguments)
    return change


ACCEPTED = [
    ("step_rk4", "read-only Stim", replacing("Stim", read_only)),
    ("step_euler", "read-only Stim", replacing("Stim", read_only)),
    ("init_state", "read-only Diam", replacing("Diam", read_only)),
    ("diam_of", "read-only I and S", changing(replacing("I", read_only), replacing("S", read_only))),
    ("diam_of", "I and S the same array", lambda a: a.update(S=a["I"])),
    ("diam_of", "a numpy N", setting("N", np.int32(N))),
    ("state_digest", "read-only arrays and a numpy N",
     changing(*[replacing(k, read_only) for k in ("I", "Tg_Free", "Tg_Iod", "T4", "Diam")], setting("N", np.uint8(N)))),
    ("generate_diam", "a numpy seed", setting("seed", np.uint64(2**64 - 1))),
    ("step_rk4", "numpy integers", changing(setting("steps", np.int16(10)), setting("N", np.uint64(N)),
                                            setting("threads", np.int8(2)))),
    ("step_rk4", "threads='all' and path='plain'", changing(setting("threads", "all"), setting("path", "plain"))),
]


@pytest.mark.parametrize("function, change", [pytest.param(f, c, id="%s-%s" % (f, what)) for f, what, c in ACCEPTED])
def test_accepted_as_they_are(function, change):
    """Arrays that are only read may be read-only, whole numbers may be
    numpy's, and each gives the arrays of the plain arguments."""
    call, fresh, written, _ = FUNCTIONS[function]
    plain, changed = fresh(), fresh()
    change(changed)
    for k in ("N", "steps", "seed", "S"):
        v = changed.get(k, plain.get(k))
        plain[k] = int(v) if isinstance(v, np.integer) else v
    plain = {k: v for k, v in plain.items() if v is not None}
    want, got = (r.tobytes() if isinstance(r, np.ndarray) else r for r in (call(plain), call(changed)))
    assert want == got
    for k in written:
        assert plain[k].tobytes() == changed[k].tobytes(), k


# population(N): a size that no array can have, or no memory holds, names N and the bound
POPULATION_SIZES = [
    (2**62, ValueError,
     "N = 4611686018427387904 exceeds 2305843009213693951, the most elements of a float32 numpy array"),
    (2**61 - 1, MemoryError, "N = 2305843009213693951: no memory for a float32 array of N elements"),
    (np.bool_(True), TypeError, "N must be a whole number, not bool (numpy.bool_)"),
]


@pytest.mark.parametrize("size, error, words", POPULATION_SIZES, ids=lambda v: repr(v)[:30])
def test_population_refuses_a_size_naming_it(size, error, words):
    with pytest.raises(error) as raised:
        follicle.population(size)
    assert words in str(raised.value)
