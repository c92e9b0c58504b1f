#!/usr/bin/python3
"""Golden values of the seeded population and the state digest, computed
independently of the C++ code.

The seeded diameters are defined by integer mixing and double-precision
operations in a fixed order (model/seeded_population.hpp); here every double
operation is a Python float operation, which IEEE 754 rounds as the C++ code
does, every 64-bit word a Python integer reduced modulo 2^64, and the model's
single-precision steps come from tools/golden_values.py (numpy float32). The
output is a C++ table of hex floats and hex integers that the tests compare
bit for bit.

    /usr/bin/python3 tools/seeded_golden.py > tests/seeded_golden.inc
    /usr/bin/python3 tools/seeded_golden.py --check tests/seeded_golden.inc
"""
import math
import os
import struct
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import golden_values as model  # noqa: E402

MASK = (1 << 64) - 1
GAMMA = 0x9E3779B97F4A7C15


def mix(x):
    """SplitMix64's finalizer."""
    x &= MASK
    x ^= x >> 30
    x = (x * 0xBF58476D1CE4E5B9) & MASK
    x ^= x >> 27
    x = (x * 0x94D049BB133111EB) & MASK
    x ^= x >> 31
    return x


def double_bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def from_bits(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]


LN2 = float.fromhex("0x1.62e42fefa39efp-1")
LN2_HIGH = float.fromhex("0x1.62e42feep-1")
LN2_LOW = float.fromhex("0x1.a39ef35793c76p-33")
INVERSE_LN2 = float.fromhex("0x1.71547652b82fep+0")
SQRT2 = float.fromhex("0x1.6a09e667f3bcdp+0")


def ln(x):
    """ln x = e ln 2 + 2 atanh((m - 1) / (m + 1)), m in [sqrt(1/2), sqrt(2))."""
    b = double_bits(x)
    e = (b >> 52) - 1023
    m = from_bits((b & 0x000FFFFFFFFFFFFF) | 0x3FF0000000000000)
    if m > SQRT2:
        m = m / 2.0
        e = e + 1
    f = (m - 1.0) / (m + 1.0)
    g = f * f
    p = 1.0 / 21.0
    for k in range(9, -1, -1):
        p = p * g + 1.0 / (2 * k + 1)
    t = f + f
    return float(e) * LN2 + t * p


def exp(x):
    """e^x = 2^k e^r, r = x - k ln 2, e^r by Taylor to r^14 / 14!."""
    t = x * INVERSE_LN2
    k = int(t - 0.5) if t < 0 else int(t + 0.5)
    kd = float(k)
    r = (x - kd * LN2_HIGH) - kd * LN2_LOW
    inverse_factorial = [1.0 / float(math.factorial(n)) for n in range(15)]
    p = inverse_factorial[14]
    for n in range(13, -1, -1):
        p = p * r + inverse_factorial[n]
    return p * from_bits((k + 1023) << 52)


def uniform(w):
    """An odd multiple of 2^-52 in (-1, 1)."""
    return float(2 * (w >> 12) + 1 - (1 << 52)) * 2.0 ** -52


def seeded_diam(seed, i):
    """Follicle i's diameter in the population seeded by seed, a float32."""
    key = mix(seed + GAMMA)
    stream = mix(key ^ ((i * GAMMA) & MASK))
    j = 0
    while True:
        u = uniform(mix(stream + (j + 1) * GAMMA))
        v = uniform(mix(stream + (j + 2) * GAMMA))
        j += 2
        s = u * u + v * v
        if s < 1.0:
            break
    a = (-2.0 * ln(s)) / s
    z = u * math.sqrt(a)
    return np.float32(exp(3.78 + 0.305 * z))


def float_bits(x):
    """The bits of a float32, every NaN as the canonical one."""
    x = np.float32(x)
    if np.isnan(x):
        return 0x7FC00000
    return int(np.array([x], dtype=np.float32).view(np.uint32)[0])


def follicle_hash(i, state):
    I, Tg_Free, Tg_Iod, T4, Diam = (float_bits(v) for v in state)
    h = mix(i + GAMMA)
    h = mix(h ^ (I | Tg_Free << 32))
    h = mix(h ^ (Tg_Iod | T4 << 32))
    return mix(h ^ Diam)


def digest(first, states):
    return sum(follicle_hash(first + k, s) for k, s in enumerate(states)) & MASK


def start_states(seed, first, count):
    return [model.start_state(seeded_diam(seed, i)) for i in range(first, first + count)]


def swept(seed, N, stepper, steps, calls):
    """The state of the seeded population after calls stepper calls, Stim 0.96."""
    stim = np.float32(0.96)
    out = []
    for state in start_states(seed, 0, N):
        for _ in range(calls):
            state = stepper(state, stim, steps)
        out.append(state)
    return out


SEEDS = [0, 1, 42, 0x0123456789ABCDEF, MASK]
INDICES = [0, 1, 999, 1 << 24, (1 << 31) + 5, (1 << 40) + 3]

# (label, first, values of I, Tg_Free, Tg_Iod, T4, Diam per follicle)
NAN_A = float("nan")
STATE_CASES = [
    ("awkward values at follicles 5 to 8", 5, [
        (0.0, -0.0, 1.0, -1.0, 43.8),
        (float("inf"), -float("inf"), float.fromhex("0x1p-149"), float.fromhex("-0x1p-126"), 1e30),
        (NAN_A, 0.04, 0.6, 0.6, 1.0),
        (0.3, 2.7, 4.1, 0.77, 12.5),
    ]),
    ("one follicle far out", (1 << 40) + 7, [(0.04, 0.6, 0.6, 1.0, 45.0)]),
]

# (label, seed, N, stepper name, steps, calls: the warm-up and the timed ones)
SWEEP_CASES = [
    ("Step_RK4, seed 7, N 100, steps 10, 1 + 2 calls", 7, 100, "rk4", 10, 3),
    ("Step_Euler, seed 2026, N 37, steps 3, 1 + 1 calls", 2026, 37, "euler", 3, 2),
]


def hexf_any(x):
    """A float32 as a C++ literal, infinities and NaN included."""
    x = np.float32(x)
    if np.isnan(x):
        return "Quiet_NaN"
    if np.isinf(x):
        return "Infinity" if x > 0 else "-Infinity"
    return model.hexf(x)


def hexu(x):
    return "0x%016xu" % x


def generate():
    out = ["// Generated by tools/seeded_golden.py from the definitions of the seeded population and",
           "// the state digest, in Python doubles and integers and numpy float32.",
           "// Do not edit; regenerate with: /usr/bin/python3 tools/seeded_golden.py > tests/seeded_golden.inc",
           "",
           "// seed, follicle index, its diameter",
           "inline const Seeded_Diam_Golden Seeded_Diam_Goldens[] = {"]
    for seed in SEEDS:
        for i in INDICES:
            out.append("    {%s, %d, %s}," % (hexu(seed), i, model.hexf(seeded_diam(seed, i))))
    out += ["};", ""]
    out += ["// the digest of the start values of follicles first .. first + count - 1 of a seeded population",
            "// seed, first, count, digest",
            "inline const Start_Digest_Golden Start_Digest_Goldens[] = {"]
    for seed, first, count in [(42, 0, 1000), (42, 999, 1), (3, (1 << 33) + 11, 200)]:
        out.append("    {%s, %d, %d, %s}," % (hexu(seed), first, count, hexu(digest(first, start_states(seed, first, count)))))
    out += ["};", ""]
    out += ["// label, first, follicles, {I, Tg_Free, Tg_Iod, T4, Diam} of each, digest",
            "inline const State_Digest_Golden State_Digest_Goldens[] = {"]
    for label, first, states in STATE_CASES:
        values = ", ".join("{%s}" % ", ".join(hexf_any(v) for v in s) for s in states)
        out.append('    {"%s", %d, %d, {%s}, %s},' % (label, first, len(states), values, hexu(digest(first, states))))
    out += ["};", ""]
    out += ["// label, seed, N, euler, steps, calls, the digest after the calls",
            "inline const Sweep_Digest_Golden Sweep_Digest_Goldens[] = {"]
    for label, seed, N, name, steps, calls in SWEEP_CASES:
        stepper = model.rk4 if name == "rk4" else model.euler
        out.append('    {"%s", %s, %d, %s, %d, %d, %s},' % (label, hexu(seed), N, "true" if name == "euler" else "false",
                                                          steps, calls, hexu(digest(0, swept(seed, N, stepper, steps, calls)))))
    out += ["};", ""]
    return "\n".join(out)


if __name__ == "__main__":
    sys.exit(model.main(generate, "tools/seeded_golden.py", __doc__))
