#!/usr/bin/python3
"""Golden values of the follicle model, computed independently of the C++ code.

Every single-precision operation is done on numpy.float32 scalars in the order
the model prescribes; the double-precision parts use Python floats. The output
is a C++ table of hex floats that the tests compare bit for bit.

Besides a few hand-picked cases it holds a few hundred seeded states, so that
a change in the order of the operations shows even where it changes only the
last bit of some results: random states of the model's range, and states at
its edges (subnormal Tg_Free, small concentrations with large increments, a
new I near the clamp at zero, signed zeros, diameters near the sign change of
the uptake). Each is given for one step and for nine.

    /usr/bin/python3 tools/golden_values.py > tests/golden_values.inc
    /usr/bin/python3 tools/golden_values.py --check tests/golden_values.inc
"""
import os
import random
import struct
import sys

import numpy as np

# the tools' shared helper beside this file
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tool_files import File_Error, emit  # noqa: E402

F = np.float32


def f(x):
    """Round a Python float (double) to single precision."""
    return F(x)


def same_type(*xs):
    for x in xs:
        assert type(x) is F, (x, type(x))


I_max, k_iod, k_t4, K_iod, K_t4 = F(1.0), F(50.0), F(1.0), F(1.1), F(0.3)
y_t4, y_iod, k_sec, a_diam, a_0, tau = F(5.5), F(0.2), F(1.0), F(-0.015), F(3.138), F(0.1)


def saturating(c, x, y, K):
    """c x y / (K + y), the constant factor first: both the iodination and
    the T4 formation have this form."""
    v = c * x
    v = v * y
    v = v / (K + y)
    same_type(v)
    return v


def iodination(c, I, Tg_Free):
    """c I Tg_Free / (K_iod + Tg_Free)."""
    return saturating(c, I, Tg_Free, K_iod)


def t4_formation(c, Tg_Iod, T4):
    """c Tg_Iod T4 / (K_t4 + T4)."""
    return saturating(c, Tg_Iod, T4, K_t4)


def dI_dt(Stim, I, Tg_Free, T4, Diam):
    u = a_diam * Diam
    u = u + a_0
    u = u * Stim
    u = u * (I_max - I)
    r = (u - iodination(k_iod, I, Tg_Free)) * tau
    same_type(u, r)
    return r


def dTg_Iod_dt(I, Tg_Free, Tg_Iod, T4):
    r = (iodination(y_iod * k_iod, I, Tg_Free) - t4_formation(k_t4, Tg_Iod, T4)) * tau
    same_type(r)
    return r


def dTg_Free_dt(Stim, I, Tg_Free, T4):
    u = F(1.0) - Stim
    u = u * F(2.0)
    u = u * Tg_Free
    u = u * (F(10.0) - Tg_Free)
    r = (u - iodination(y_iod * k_iod, I, Tg_Free)) * tau
    same_type(u, r)
    return r


def dT4_dt(I, Tg_Iod, T4):
    r = (t4_formation(y_t4 * k_t4, Tg_Iod, T4) - k_sec * T4) * tau
    same_type(r)
    return r


def Diam_of(I, S):
    r = (F(1.0) * I) + (F(10.0) * S)
    same_type(r)
    return r


def h_of(steps):
    return f(1.0 / steps)


def rk4_combine(C, k1, k2, k3, k4):
    s = ((F(2.0) * k2 + k1) + F(2.0) * k3) + k4
    same_type(s)
    return f(float(s) / 6.0 + float(C))


def rk4(state, Stim, steps):
    """state = (I, Tg_Free, Tg_Iod, T4, Diam) as float32; returns the new state."""
    I, Tg_Free, Tg_Iod, T4, Diam = state
    h = h_of(steps)
    for _ in range(steps - 1):
        C = {"I": I, "Tg_Free": Tg_Free, "Tg_Iod": Tg_Iod, "T4": T4}
        k = []
        trial = dict(C)
        diam_args = [Diam, Diam + h / F(2.0), Diam + h / F(2.0), Diam + h]
        for stage in range(4):
            if stage in (1, 2):
                trial = {n: C[n] + k[-1][n] / F(2.0) for n in C}
            elif stage == 3:
                trial = {n: C[n] + k[-1][n] for n in C}
            t = trial
            ks = {
                "I": dI_dt(Stim, t["I"], t["Tg_Free"], t["T4"], diam_args[stage]) * h,
                "Tg_Iod": dTg_Iod_dt(t["I"], t["Tg_Free"], t["Tg_Iod"], t["T4"]) * h,
                "Tg_Free": dTg_Free_dt(Stim, t["I"], t["Tg_Free"], t["T4"]) * h,
                "T4": dT4_dt(t["I"], t["Tg_Iod"], t["T4"]) * h,
            }
            same_type(*ks.values(), *t.values(), diam_args[stage])
            k.append(ks)
        new = {n: rk4_combine(C[n], k[0][n], k[1][n], k[2][n], k[3][n]) for n in C}
        I, Tg_Free, Tg_Iod, T4 = new["I"], new["Tg_Free"], new["Tg_Iod"], new["T4"]
        Diam = Diam_of(I, Tg_Iod + Tg_Free)
    return (I, Tg_Free, Tg_Iod, T4, Diam)


def euler(state, Stim, steps):
    """Explicit Euler with the new I clamped at zero; returns the new state."""
    I, Tg_Free, Tg_Iod, T4, Diam = state
    h = h_of(steps)
    for _ in range(steps - 1):
        I_new = dI_dt(Stim, I, Tg_Free, T4, Diam) * h + I
        if I_new < F(0.0):
            I_new = F(0.0)
        Tg_Iod_new = dTg_Iod_dt(I, Tg_Free, Tg_Iod, T4) * h + Tg_Iod
        Tg_Free_new = dTg_Free_dt(Stim, I, Tg_Free, T4) * h + Tg_Free
        T4_new = dT4_dt(I, Tg_Iod, T4) * h + T4
        same_type(I_new, Tg_Iod_new, Tg_Free_new, T4_new)
        Diam = Diam_of(I_new, Tg_Iod_new + Tg_Free_new)
        I, Tg_Free, Tg_Iod, T4 = I_new, Tg_Free_new, Tg_Iod_new, T4_new
    return (I, Tg_Free, Tg_Iod, T4, Diam)


def start_state(d):
    """Start values that Init_State derives from a diameter d (a float32)."""
    d = float(d)
    return (f(d * 0.04 / 45.0), f(d * 0.6 / 45.0), f(d * 0.6 / 45.0), f(d * 1.0 / 45.0), F(d))


def hexf(x):
    x = F(x)
    assert np.isfinite(x), x
    mantissa, exponent = float(x).hex().split("p")
    return mantissa.rstrip("0").rstrip(".") + "p" + exponent + "f"


# (label, Stim, I, Tg_Free, Tg_Iod, T4, Diam)
RATE_CASES = [
    ("start values of a diameter of 45", 0.96, *start_state(F(45.0))),
    ("typical interior state", 0.5, 0.3, 2.7, 4.1, 0.77, 12.5),
    ("Tg_Free at 10: no synthesis", 0.4, 0.2, 10.0, 1.0, 0.5, 40.0),
    ("I at I_max: no uptake", 0.96, 1.0, 0.6, 0.6, 1.0, 45.0),
    ("Stim at 1: no synthesis", 1.0, 0.04, 0.6, 0.6, 1.0, 45.0),
    ("T4 at 0: no T4 formation", 0.96, 0.04, 0.6, 0.6, 0.0, 45.0),
    ("I above I_max: uptake turns negative", 0.96, 1.5, 0.6, 0.6, 1.0, 45.0),
    ("Diam above 3.138 / 0.015: uptake turns negative", 0.96, 0.04, 0.6, 0.6, 1.0, 250.0),
    ("negative concentrations", 0.2, -0.2, -0.5, 0.1, -0.1, 30.0),
]

# (label, Stim, state, steps)
RK4_CASES = [
    ("start values of a diameter of 45, steps 10", 0.96, start_state(F(45.0)), 10),
    ("start values of a diameter of 45, steps 2", 0.96, start_state(F(45.0)), 2),
    ("uptake negative: I above I_max and Diam above 209.2, steps 10", 0.96, (1.5, 0.6, 0.6, 1.0, 250.0), 10),
    ("typical interior state, steps 2", 0.5, (0.3, 2.7, 4.1, 0.77, 12.5), 2),
    ("start values of a diameter of 80, steps 10", 0.3, start_state(F(80.0)), 10),
]

EULER_CASES = [
    ("start values of a diameter of 45, steps 10", 0.96, start_state(F(45.0)), 10),
    ("start values of a diameter of 45, steps 2", 0.96, start_state(F(45.0)), 2),
    ("I driven below zero and clamped, steps 2", 0.96, (0.01, 5.0, 0.6, 1.0, 250.0), 2),
    ("I driven below zero in the first of nine steps, steps 10", 0.96, (0.01, 5.0, 0.6, 1.0, 250.0), 10),
    ("stored negative I reaches all four rates, steps 2", 0.5, (-0.3, 2.7, 4.1, 0.77, 12.5), 2),
    ("typical interior state, steps 10", 0.5, (0.3, 2.7, 4.1, 0.77, 12.5), 10),
]


def from_bits(u):
    return np.frombuffer(struct.pack("<I", u), dtype=np.float32)[0]


def seeded_states(count, seed=15):
    """count states (label, Stim, (I, Tg_Free, Tg_Iod, T4, Diam)), the same
    for every run: random ones and ones at the model's edges. A state whose
    rates or steps leave the finite numbers is skipped."""
    rng = random.Random(seed)
    u = rng.uniform

    def tiny():  # 1e-30 to 1e-3, of either sign now and then
        return (-1.0 if rng.random() < 0.2 else 1.0) * 10.0 ** u(-30.0, -3.0)

    kinds = [
        ("random", lambda: (u(0, 1), (u(0, 1.5), u(0, 12), u(0, 6), u(0, 4), u(0, 300)))),
        # Tg_Free of any subnormal magnitude, of either sign
        ("subnormal Tg_Free", lambda: (u(0, 1), (u(0, 1.5), (1 if rng.random() < 0.7 else -1)
                                                 * from_bits(rng.randrange(1, 1 << 23)), u(0, 6), u(0, 4),
                                                 u(0, 300)))),
        # increments far larger than the values they are added to
        ("small concentrations, large increments", lambda: (u(0.5, 1), (tiny(), tiny(), tiny(), tiny(), u(0, 60)))),
        # negative uptake and strong iodination: a new I near zero, either side
        ("new I near the clamp", lambda: (u(0.3, 1), (u(0, 0.2), u(0.05, 1), u(0, 2), u(0, 2), u(209.3, 260)))),
        ("signed zeros and exact values", lambda: (rng.choice([0.0, 1.0, u(0, 1)]),
                                                   tuple(rng.choice([0.0, -0.0, 1.0, 10.0, u(0, 3)])
                                                         for _ in range(4)) + (rng.choice([0.0, -0.0, u(0, 300)]),))),
        # 3.138 / 0.015: where the uptake coefficient changes sign
        ("Diam near 209.2", lambda: (u(0, 1), (u(0, 1.5), u(0, 12), u(0, 6), u(0, 4), u(209.19, 209.21)))),
    ]
    states = []
    n = 0
    while len(states) < count:
        name, make = kinds[n % len(kinds)]
        n += 1
        Stim, state = make()
        Stim, state = F(Stim), tuple(F(x) for x in state)
        I, Tg_Free, Tg_Iod, T4, Diam = state
        results = [dI_dt(Stim, I, Tg_Free, T4, Diam), dTg_Iod_dt(I, Tg_Free, Tg_Iod, T4),
                   dTg_Free_dt(Stim, I, Tg_Free, T4), dT4_dt(I, Tg_Iod, T4), Diam_of(I, Tg_Iod + Tg_Free)]
        for stepper in (rk4, euler):
            for steps in (2, 10):
                results += stepper(state, Stim, steps)
        if all(np.isfinite(x) for x in results):
            states.append(("%s %d" % (name, len(states)), Stim, state))
    return states


# An odd count, so that the tiled tests put each state at different lane
# positions of the vector blocks.
SEEDED_STATES = seeded_states(301)


def rate_rows(cases):
    out = []
    for label, *args in cases:
        Stim, I, Tg_Free, Tg_Iod, T4, Diam = (F(a) for a in args)
        values = [Stim, I, Tg_Free, Tg_Iod, T4, Diam,
                  dI_dt(Stim, I, Tg_Free, T4, Diam), dTg_Iod_dt(I, Tg_Free, Tg_Iod, T4),
                  dTg_Free_dt(Stim, I, Tg_Free, T4), dT4_dt(I, Tg_Iod, T4), Diam_of(I, Tg_Iod + Tg_Free)]
        out.append('    {"%s", %s},' % (label, ", ".join(hexf(v) for v in values)))
    return out


def step_table(name, stepper, cases, table=None):
    out = ["// label, steps, Stim, {I, Tg_Free, Tg_Iod, T4, Diam} before, the same after one %s call" % name,
           "inline const Step_Golden %s[] = {" % (table or name.replace("Step_", "") + "_Goldens")]
    for label, Stim, state, steps in cases:
        state = tuple(F(x) for x in state)
        after = stepper(state, F(Stim), steps)
        out.append('    {"%s", %d, %s, {%s}, {%s}},' % (label, steps, hexf(Stim), ", ".join(hexf(x) for x in state),
                                                       ", ".join(hexf(x) for x in after)))
    return out + ["};", ""]


def generate():
    out = ["// Generated by tools/golden_values.py from the model's equations in numpy float32.",
           "// Do not edit; regenerate with: /usr/bin/python3 tools/golden_values.py > tests/golden_values.inc",
           "",
           "// label, Stim, I, Tg_Free, Tg_Iod, T4, Diam, dI_dt, dTg_Iod_dt, dTg_Free_dt, dT4_dt, Diam_of(I, Tg_Iod + Tg_Free)",
           "inline const Rate_Golden Rate_Goldens[] = {"]
    out += rate_rows(RATE_CASES)
    out += ["};", ""]
    out += step_table("Step_RK4", rk4, RK4_CASES)
    out += step_table("Step_Euler", euler, EULER_CASES)
    seeded = [(label, Stim, state, steps) for steps in (2, 10) for label, Stim, state in SEEDED_STATES]
    out += ["// The seeded states: %d, each for steps 2 and 10" % len(SEEDED_STATES), "",
            "// label, Stim, I, Tg_Free, Tg_Iod, T4, Diam, dI_dt, dTg_Iod_dt, dTg_Free_dt, dT4_dt, Diam_of(I, Tg_Iod + Tg_Free)",
            "inline const Rate_Golden Seeded_Rate_Goldens[] = {"]
    out += rate_rows([(label, Stim, *state) for label, Stim, state in SEEDED_STATES])
    out += ["};", ""]
    out += step_table("Step_RK4", rk4, seeded, "Seeded_RK4_Goldens")
    out += step_table("Step_Euler", euler, seeded, "Seeded_Euler_Goldens")
    return "\n".join(out)


def main(generate, tool, usage):
    """The table that generate() makes, on standard output; with --check
    FILE, whether FILE holds it (status 1 if not, 2 on a usage error)."""
    with np.errstate(all="ignore"):
        text = generate()
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        try:
            with open(sys.argv[2], "rb") as fh:
                held = fh.read(len(text) + 1)  # a longer file differs: read no further
        except OSError as e:
            sys.stderr.write("%s: cannot read %s: %s\n" % (tool, sys.argv[2], e.strerror or e))
            return 1
        if held != text.encode("utf-8"):
            sys.stderr.write("%s is not what %s generates; regenerate it\n" % (sys.argv[2], tool))
            return 1
        return 0
    if len(sys.argv) != 1:
        sys.stderr.write(usage)
        return 2
    try:
        emit(text)
    except File_Error as e:
        sys.stderr.write("%s: %s\n" % (tool, e))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(generate, "tools/golden_values.py", __doc__))
