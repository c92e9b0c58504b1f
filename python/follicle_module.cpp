// The Python module follicle: the start values and the steppers of a
// follicle population on numpy arrays, through the library's public headers
// alone.
//
// Every array is taken as it is or refused: a converted copy (another dtype,
// byte order or layout) would receive the results of an in-place step and
// vanish with them, so no argument is ever converted. All arguments are
// checked before anything is written, and a refusal names the argument.
// The long calls run in slices with the GIL taken back between them, so that
// Ctrl-C (any Python signal handler) acts within milliseconds.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <follicle/integrators/parallel_steppers.hpp>
#include <follicle/integrators/steppers.hpp>
#include <follicle/integrators/vector_paths.hpp>
#include <follicle/model/diameter.hpp>
#include <follicle/model/population.hpp>
#include <follicle/model/seeded_population.hpp>
#include <follicle/model/state_digest.hpp>

namespace py = pybind11;

// ---- what help() shows ---------------------------------------------------

// An argument as it came, shown in the signatures of help() under the type
// the function wants: every argument is taken as a py::object and checked
// by the function itself (so a refusal names the argument), but a signature
// of "I: object" would say nothing about it.
template <class Shown>
struct Argument {
    py::object object;
    operator py::handle() const { return object; }
};

struct Shown_Array {
    static constexpr auto name = py::detail::const_name("numpy.ndarray[numpy.float32]");
};
struct Shown_Int {
    static constexpr auto name = py::detail::const_name("int");
};
struct Shown_Int_Or_None {
    static constexpr auto name = py::detail::const_name("int | None");
};
struct Shown_Threads {
    static constexpr auto name = py::detail::const_name("int | str");
};
struct Shown_Str {
    static constexpr auto name = py::detail::const_name("str");
};

using Array_Argument = Argument<Shown_Array>;   // a float32 array, checked by Check_Array
using Int_Argument = Argument<Shown_Int>;       // a whole number, checked by Whole_Number
using Count_Argument = Argument<Shown_Int_Or_None>;  // N, or a seed: a whole number or None
using Threads_Argument = Argument<Shown_Threads>;    // a whole number or 'all'
using Path_Argument = Argument<Shown_Str>;           // a path's name, 'auto' or 'plain'

namespace pybind11::detail {
// Takes anything: the function checks it and names it in its refusal.
template <class Shown>
struct type_caster<Argument<Shown>> {
    PYBIND11_TYPE_CASTER(Argument<Shown>, Shown::name);
    bool load(handle source, bool) {
        value.object = reinterpret_borrow<object>(source);
        return true;
    }
};
} // namespace pybind11::detail

namespace {

// Types of numpy's, looked up once when the module loads and kept for the
// life of the process: numpy.bool_ and numpy.ma.MaskedArray.
PyObject* numpy_bool = nullptr;
PyObject* masked_array = nullptr;

bool Is_Instance(py::handle object, PyObject* type) {
    const int is = PyObject_IsInstance(object.ptr(), type);
    if (is < 0) {
        throw py::error_already_set();
    }
    return is == 1;
}

// ---- arguments ---------------------------------------------------------

enum class Access { read_only, written };

// An argument array that passed every check; the array object keeps the
// memory alive while the GIL is released.
struct Checked_Array {
    const char* name;
    py::array array;
    float* data;
    std::int64_t length;
};

// The type's name, with its module unless a builtin: numpy.float32 is told
// from float.
std::string Type_Name(py::handle object) {
    const py::handle type = py::type::of(object);
    const std::string module = py::str(type.attr("__module__"));
    return (module == "builtins" ? "" : module + ".") + std::string(py::str(type.attr("__qualname__")));
}

std::string Text_Of(py::handle object) {
    return py::str(object);
}

bool Native_Byte_Order(char order) {
    // numpy writes the machine's own order as '=', and '|' where it does not apply
    const char own = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? '<' : '>';
    return order == '=' || order == '|' || order == own;
}

Checked_Array Check_Array(py::handle object, const char* name, Access access) {
    const std::string who = name;
    if (!py::isinstance<py::array>(object)) {
        throw py::type_error(who + " must be a numpy.ndarray of float32, not " + Type_Name(object));
    }
    if (Is_Instance(object, masked_array)) {
        // the model has no missing values: the steppers would ignore the mask
        // and write the masked elements
        throw py::type_error(who + " must be a numpy.ndarray of float32, not a numpy.ma.MaskedArray: its mask "
                                   "would be ignored and the masked elements written (pass its .data to mean that)");
    }
    auto array = py::reinterpret_borrow<py::array>(object);
    const py::dtype dtype = array.dtype();
    if (dtype.kind() != 'f' || dtype.itemsize() != 4) {
        throw py::type_error(who + " must have dtype float32, not " + Text_Of(dtype) +
                             " (it is never converted: a converted copy would take the results)");
    }
    if (!Native_Byte_Order(dtype.byteorder())) {
        throw py::type_error(who + " must be float32 in this machine's byte order, not " + Text_Of(dtype) +
                             " (swapped bytes)");
    }
    const int flags = array.flags();
    if (!(flags & py::array::c_style)) {
        if (array.ndim() > 1 && (flags & py::array::f_style)) {
            throw py::value_error(who + " must be C-contiguous, not in Fortran order");
        }
        throw py::value_error(who + " must be C-contiguous, not a strided view (strides " +
                              Text_Of(array.attr("strides")) + ")");
    }
    if (array.ndim() != 1) {
        throw py::value_error(who + " must be one-dimensional, one element per follicle, not of shape " +
                              Text_Of(array.attr("shape")));
    }
    if (!(flags & py::detail::npy_api::NPY_ARRAY_ALIGNED_)) {
        throw py::value_error(who + " must be aligned to its 4-byte elements");
    }
    if (access == Access::written && !array.writeable()) {
        throw py::value_error(who + " is read-only; it is written in place");
    }
    // a read-only array is only read: the cast removes the constness numpy keeps in a flag
    float* data = static_cast<float*>(const_cast<void*>(array.data()));
    const auto length = static_cast<std::int64_t>(array.size());
    return Checked_Array{name, std::move(array), data, length};
}

bool Share_Memory(const Checked_Array& a, const Checked_Array& b) {
    if (a.length == 0 || b.length == 0) {
        return false;
    }
    const auto a_begin = reinterpret_cast<std::uintptr_t>(a.data);
    const auto b_begin = reinterpret_cast<std::uintptr_t>(b.data);
    const auto a_end = a_begin + static_cast<std::uintptr_t>(a.length) * sizeof(float);
    const auto b_end = b_begin + static_cast<std::uintptr_t>(b.length) * sizeof(float);
    return a_begin < b_end && b_begin < a_end;
}

void Check_Equal_Length(const std::vector<const Checked_Array*>& arrays) {
    if (std::any_of(arrays.begin(), arrays.end(), [&](const Checked_Array* a) {
            return a->length != arrays.front()->length;
        })) {
        std::string lengths;
        for (const Checked_Array* a : arrays) {
            lengths += std::string(lengths.empty() ? "" : ", ") + a->name + ": " + std::to_string(a->length);
        }
        throw py::value_error("the arrays must have equal length, not " + lengths);
    }
}

// The arrays of a call that writes: of equal length, and no two
// overlapping (the fast steppers read several follicles before they write
// any, and an output that overlaps an input would change the input before
// it is read).
void Check_Together(const std::vector<const Checked_Array*>& arrays) {
    Check_Equal_Length(arrays);
    for (std::size_t i = 0; i < arrays.size(); ++i) {
        for (std::size_t j = i + 1; j < arrays.size(); ++j) {
            if (Share_Memory(*arrays[i], *arrays[j])) {
                throw py::value_error(std::string(arrays[i]->name) + " and " + arrays[j]->name +
                                      " share memory: the arrays must not overlap");
            }
        }
    }
}

// A Python int from anything with __index__ (numpy's integers, a 0-d
// integer array), refusing a bool, Python's or numpy's (numpy's has
// __index__), and a float: True steps and 10.0 steps are mistakes, not
// requests.
py::object Index_Of(py::handle object, const std::string& who) {
    const bool python_bool = PyBool_Check(object.ptr());
    if (python_bool || Is_Instance(object, numpy_bool) ||
        (py::isinstance<py::array>(object) && py::reinterpret_borrow<py::array>(object).dtype().kind() == 'b')) {
        throw py::type_error(who + " must be a whole number, not bool" +
                             (python_bool ? "" : " (" + Type_Name(object) + ")"));
    }
    auto value = PyIndex_Check(object.ptr()) ? py::reinterpret_steal<py::object>(PyNumber_Index(object.ptr()))
                                             : py::object();
    if (!value) {
        // numpy's refusal of a float or a longer array names no argument
        if (PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_TypeError)) {
            throw py::error_already_set();
        }
        PyErr_Clear();
        throw py::type_error(who + " must be a whole number, not " +
                             (py::isinstance<py::array>(object)
                                  ? "a numpy array of dtype " + Text_Of(object.attr("dtype")) + " and shape " +
                                        Text_Of(object.attr("shape"))
                                  : Type_Name(object)));
    }
    return value;
}

// A whole number in [least, most]. Above most the refusal says
// "<name> = <value> <beyond>" when beyond is given.
std::int64_t Whole_Number(py::handle object, const char* name, std::int64_t least, std::int64_t most,
                          const char* or_else = "", const std::string& beyond = "") {
    const std::string who = name;
    const py::object value = Index_Of(object, who);
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow == 0 && v == -1 && PyErr_Occurred()) {
        throw py::error_already_set();
    }
    if (overflow < 0 || (overflow == 0 && v < least)) {
        throw py::value_error(who + " must be at least " + std::to_string(least) + or_else + ", not " +
                              Text_Of(value));
    }
    if (overflow > 0 || v > most) {
        throw py::value_error(beyond.empty()
                                  ? who + " must be at most " + std::to_string(most) + ", not " + Text_Of(value)
                                  : who + " = " + Text_Of(value) + " " + beyond);
    }
    return v;
}

// A seed of the reproducible population: 0 <= seed < 2^64.
std::uint64_t Seed(py::handle object) {
    const py::object value = Index_Of(object, "seed");
    const unsigned long long seed = PyLong_AsUnsignedLongLong(value.ptr());
    if (seed == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();  // negative, or 2^64 and more
        throw py::value_error("seed must be at least 0 and below 2**64, not " + Text_Of(value));
    }
    return seed;
}

// A number argument as a Python int, None as it is. Every function takes
// its numbers before it checks its arrays: an __index__ is Python code, and
// could make an array read-only after its check.
py::object Number(py::handle object, const char* name) {
    return object.is_none() ? py::none() : Index_Of(object, name);
}

// How many follicles a call advances or fills: N, or all of them.
std::int64_t Count(py::handle N, std::int64_t length) {
    if (N.is_none()) {
        return length;
    }
    return Whole_Number(N, "N", 0, length, "", "exceeds the arrays' length " + std::to_string(length));
}

// Five arrays of a state, checked in the order given: the first is only
// read, the others accessed as `rest`; of equal length, and, when written,
// not overlapping. The count is N's, of the first array's length.
struct Checked_State {
    std::vector<Checked_Array> a;
    std::int64_t count;
};
Checked_State Check_State(const std::array<std::pair<py::handle, const char*>, 5>& arrays, Access rest,
                          py::handle N) {
    const py::object n = Number(N, "N");
    Checked_State state{{}, 0};
    std::vector<const Checked_Array*> all;
    state.a.reserve(arrays.size());  // the pointers stay valid
    for (const auto& [object, name] : arrays) {
        state.a.push_back(Check_Array(object, name, state.a.empty() ? Access::read_only : rest));
        all.push_back(&state.a.back());
    }
    if (rest == Access::written) {
        Check_Together(all);
    } else {
        Check_Equal_Length(all);
    }
    state.count = Count(n, state.a[0].length);
    return state;
}

// ---- slices and signals -------------------------------------------------

// A long call runs in consecutive slices with the GIL released, and takes
// the GIL back between two slices to run the Python signal handlers (Ctrl-C
// raises KeyboardInterrupt from its handler). A handler's exception ends the
// call: follicles 0 .. done - 1 are written and the others untouched, as
// the exception's attribute follicles_done and its note say. A slice is
// sized to take a few milliseconds; no slice ends after last but the one
// that ends the call (a stepper's Last_Piece_Start).
template <class Work>
void In_Slices(const char* function, std::int64_t count, std::int64_t slice, Work&& work,
               std::int64_t last = std::numeric_limits<std::int64_t>::max()) {
    for (std::int64_t done = 0; done < count;) {
        const std::int64_t end = follicle::Piece_End(done, slice, last, count);
        {
            py::gil_scoped_release unlocked;
            work(done, end);
        }
        done = end;
        // a signal of the last slice is seen by the interpreter on return
        if (done < count && PyErr_CheckSignals() != 0) {
            py::error_already_set raised;
            const std::string note = std::string("follicle.") + function + " was interrupted: follicles 0 .. " +
                                     std::to_string(done - 1) + " of " + std::to_string(count) +
                                     " are written, the others untouched";
            // a handler's exception may refuse attributes: it is raised all the same
            if (PyObject_SetAttrString(raised.value().ptr(), "follicles_done", py::int_(done).ptr()) != 0 ||
                !py::hasattr(raised.value(), "add_note")) {
                PyErr_Clear();
            } else {
                raised.value().attr("add_note")(note);
            }
            throw raised;
        }
    }
}

// Follicles of a slice of the functions that fill arrays: about 60 ns per
// follicle for the costliest (the seeded diameters).
constexpr std::int64_t Fill_Slice = std::int64_t{1} << 17;

// The most elements of a float32 numpy array: numpy counts its bytes in a
// Py_ssize_t.
constexpr std::int64_t Most_Elements = PY_SSIZE_T_MAX / sizeof(float);

// A new float32 array of n zeros (numpy's, whose memory the system zeroes
// as it is first touched); a failed allocation names N.
py::array New_Zeros(std::int64_t n) {
    try {
        return py::module_::import("numpy").attr("zeros")(n, "float32");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_MemoryError)) {
            throw;
        }
        const std::string message = "N = " + std::to_string(n) + ": no memory for a float32 array of N elements (" +
                                    std::to_string(n * 4) + " bytes): " + Text_Of(e.value());
        PyErr_SetString(PyExc_MemoryError, message.c_str());
        throw py::error_already_set();
    }
}

// ---- the steppers --------------------------------------------------------

enum class Scheme { rk4, euler };

// Where a call runs: a single-threaded stepper, its lanes (the follicles of
// one hardware vector) and block (in follicles), and the threads (1: the
// calling thread alone, 0: every usable CPU).
struct Plan {
    follicle::Stepper single;
    int lanes;
    int block;
    int threads;
};

// A thread's share of a slice, in follicle-steps per lane: a plain RK4 step
// takes some 60 ns per follicle on one core, a vector path about as long for
// its lanes follicles, so a slice takes under 10 ms on every path and team
// (Euler's a fifth of that): well below 0.1 s on a machine several times
// slower, and long beside the microseconds a slice's start and the signal
// check take.
constexpr std::int64_t Slice_Work_Per_Lane = std::int64_t{1} << 17;

// The follicles of a slice: whole blocks, so that every follicle gets the
// operations of one call over the whole population (the same bits).
std::int64_t Slice_Follicles(const Plan& plan, int steps) {
    const std::int64_t team = follicle::Parallel_Team(plan.threads);
    return follicle::Whole_Blocks_Within(plan.block, Slice_Work_Per_Lane * plan.lanes * team / (steps - 1));
}

std::string Path_Names(bool supported_only) {
    std::string names;
    for (const follicle::Vector_Path& path : follicle::Vector_Paths()) {
        if (!supported_only || path.supported) {
            names += std::string(names.empty() ? "" : ", ") + path.name;
        }
    }
    return names;
}

Plan Choose(Scheme scheme, py::handle path, py::handle threads) {
    Plan plan{};
    if (py::isinstance<py::str>(threads)) {
        if (threads.cast<std::string>() != "all") {
            throw py::value_error("threads must be a whole number of at least 1 or 'all', not '" +
                                  threads.cast<std::string>() + "'");
        }
        plan.threads = 0;  // the parallel steppers' every usable CPU
    } else {
        plan.threads = static_cast<int>(Whole_Number(threads, "threads", 1, INT_MAX, " or 'all'"));
    }

    if (!path.is_none() && !py::isinstance<py::str>(path)) {
        throw py::type_error("path must be a str (a vector path's name, 'auto' or 'plain'), not " + Type_Name(path));
    }
    const std::string name = path.is_none() ? "auto" : path.cast<std::string>();
    const follicle::Vector_Path* vector = name == "auto" ? &follicle::Automatic_Vector_Path()
                                          : name == "plain" ? nullptr
                                                            : follicle::Find_Vector_Path(name);
    if (vector != nullptr) {
        plan.single = scheme == Scheme::rk4 ? vector->rk4 : vector->euler;
        plan.lanes = vector->lanes;
        plan.block = vector->Block_Follicles(scheme == Scheme::euler);
    } else if (name == "plain") {
        plan.single = scheme == Scheme::rk4 ? follicle::Step_RK4_Plain : follicle::Step_Euler_Plain;
        plan.lanes = 1;
        plan.block = 1;
    } else {
        const bool in_build = std::any_of(follicle::Vector_Paths().begin(), follicle::Vector_Paths().end(),
                                          [&](const follicle::Vector_Path& p) { return name == p.name; });
        throw py::value_error("path '" + name + "' " +
                              (in_build ? "is not supported by this processor" : "is not a path of this build") +
                              "; this processor runs " + Path_Names(true) + ", 'plain' and 'auto'");
    }
    return plan;
}

// A stepper's N is a float, exact up to 2^24: the library's whole-count
// entries advance a longer population in pieces of whole blocks.
void Run(const Plan& plan, std::int64_t count, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam,
         int steps, const float* Stim) {
    if (plan.threads == 1) {
        follicle::Step_Population(plan.single, plan.block, count, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim);
    } else {
        follicle::Step_Population_Parallel(plan.single, plan.block, plan.threads, count, I, Tg_Free, Tg_Iod, T4,
                                           Diam, steps, Stim);
    }
}

// Checks everything, then steps in slices; returns the nanoseconds of the
// stepper calls alone (what the same call from C++ takes).
std::int64_t Step(const char* function, Scheme scheme, py::handle I, py::handle Tg_Free, py::handle Tg_Iod,
                  py::handle T4, py::handle Diam, py::handle steps, py::handle Stim, py::handle N, py::handle threads,
                  py::handle path) {
    const int s = static_cast<int>(Whole_Number(steps, "steps", 2, INT_MAX));
    const py::object n = Number(N, "N");
    const Plan plan = Choose(scheme, path, threads);
    const Checked_Array a[] = {Check_Array(I, "I", Access::written),
                               Check_Array(Tg_Free, "Tg_Free", Access::written),
                               Check_Array(Tg_Iod, "Tg_Iod", Access::written),
                               Check_Array(T4, "T4", Access::written),
                               Check_Array(Diam, "Diam", Access::written),
                               Check_Array(Stim, "Stim", Access::read_only)};
    Check_Together({&a[0], &a[1], &a[2], &a[3], &a[4], &a[5]});
    const std::int64_t count = Count(n, a[0].length);

    std::chrono::steady_clock::duration stepping{};
    In_Slices(function, count, Slice_Follicles(plan, s), [&](std::int64_t first, std::int64_t end) {
        const auto begin = std::chrono::steady_clock::now();
        Run(plan, end - first, a[0].data + first, a[1].data + first, a[2].data + first, a[3].data + first,
            a[4].data + first, s, a[5].data + first);
        stepping += std::chrono::steady_clock::now() - begin;
    }, follicle::Last_Piece_Start(plan.block, count));
    return std::chrono::duration_cast<std::chrono::nanoseconds>(stepping).count();
}

// ---- the start values ----------------------------------------------------

struct Path_Info {
    std::string name;
    int lanes;
    int block_vectors;
    bool supported;
    int euler_block_vectors;
};

Path_Info Info_Of(const follicle::Vector_Path& path) {
    return {path.name, path.lanes, path.block_vectors, path.supported, path.euler_block_vectors};
}

const char* const Stepper_Arguments = R"(

    I, Tg_Free, Tg_Iod, T4, Diam: the state, float32 arrays of equal length,
        C-contiguous, writeable; overwritten in place.
    steps: at least 2; the call takes steps - 1 steps of h = float32(1 / steps)
        and so advances the state by (steps - 1) h (0.9 for steps = 10).
    Stim: the stimulation levels, float32 of the same length; only read, and
        may be read-only.
    N: advance follicles 0 .. N - 1 alone (default: all of them).
    threads: 1 (default) runs on the calling thread; a larger number or 'all'
        (every CPU this process may run on) splits the population across
        threads. Every choice gives the same arrays, bit for bit.
    path: 'auto' (default, the widest vector path this processor runs), a
        path's name from vector_paths(), or 'plain' (one follicle at a time).
        Every path gives the same arrays, bit for bit (a NaN may differ in
        sign or payload from the plain stepper's).

The population is advanced in consecutive slices of whole blocks, each a
few milliseconds of work (at least one block), with the GIL released; the
arrays are those of one call over the whole population. Between two slices
the Python signal handlers run: Ctrl-C raises KeyboardInterrupt from the
call (any handler's exception ends it likewise), with follicles
0 .. k - 1 advanced by the whole call and the others untouched, k in the
exception's attribute follicles_done and its note.

Nothing is converted or copied: an argument that is not exactly as
described (a masked array, a numpy bool, a float) raises TypeError or
ValueError naming it, before anything is written. No two arrays may share
memory.)";

// step_rk4 and step_euler: one signature and one argument list, their
// schemes and summaries apart.
void Define_Stepper(py::module_& m, const char* name, Scheme scheme, const char* summary) {
    m.def(
        name,
        [name, scheme](Array_Argument I, Array_Argument Tg_Free, Array_Argument Tg_Iod, Array_Argument T4,
                       Array_Argument Diam, Int_Argument steps, Array_Argument Stim, Count_Argument N,
                       Threads_Argument threads, Path_Argument path) {
            Step(name, scheme, I, Tg_Free, Tg_Iod, T4, Diam, steps, Stim, N, threads, path);
        },
        py::arg("I"), py::arg("Tg_Free"), py::arg("Tg_Iod"), py::arg("T4"), py::arg("Diam"), py::arg("steps"),
        py::arg("Stim"), py::kw_only(), py::arg("N") = py::none(), py::arg("threads") = 1,
        py::arg("path") = "auto", (std::string(summary) + Stepper_Arguments).c_str());
}

// state_digest and init_state: five arrays of a state, named and checked in
// that order (the first only read, the others accessed as `rest`), and N.
template <class Body>
void Define_On_State(py::module_& m, const char* name, std::array<const char*, 5> names, Access rest, Body body,
                     const char* doc) {
    m.def(
        name,
        [names, rest, body](Array_Argument a0, Array_Argument a1, Array_Argument a2, Array_Argument a3,
                            Array_Argument a4, Count_Argument N) {
            const auto [a, count] = Check_State(
                {{{a0, names[0]}, {a1, names[1]}, {a2, names[2]}, {a3, names[3]}, {a4, names[4]}}}, rest, N);
            return body(a, count);
        },
        py::arg(names[0]), py::arg(names[1]), py::arg(names[2]), py::arg(names[3]), py::arg(names[4]), py::kw_only(),
        py::arg("N") = py::none(), doc);
}

} // namespace

PYBIND11_MODULE(follicle, m) {
    m.doc() = R"(Populations of thyroid follicles on numpy arrays.

A population of N follicles is six float32 arrays of length N: the state
I, Tg_Free, Tg_Iod, T4 and Diam, and the stimulation Stim. population(N)
allocates them; generate_diam, init_state and fill_stim give the start
values; step_rk4 and step_euler advance the state in place.)";
    m.attr("__version__") = FOLLICLE_VERSION;
    numpy_bool = py::object(py::module_::import("numpy").attr("bool_")).release().ptr();
    masked_array = py::object(py::module_::import("numpy.ma").attr("MaskedArray")).release().ptr();

    py::class_<Path_Info>(m, "VectorPath", "A vector path of the fast steppers.")
        .def_readonly("name", &Path_Info::name, "the name that step_rk4(path=...) takes")
        .def_readonly("lanes", &Path_Info::lanes, "follicles per hardware vector")
        .def_readonly("block_vectors", &Path_Info::block_vectors, "hardware vectors per block of step_rk4")
        .def_property_readonly("block_follicles", [](const Path_Info& p) { return p.lanes * p.block_vectors; },
                               "follicles that step_rk4 advances together: lanes x block_vectors")
        .def_readonly("euler_block_vectors", &Path_Info::euler_block_vectors,
                      "hardware vectors per block of step_euler")
        .def_property_readonly(
            "euler_block_follicles", [](const Path_Info& p) { return p.lanes * p.euler_block_vectors; },
            "follicles that step_euler advances together: lanes x euler_block_vectors")
        .def_readonly("supported", &Path_Info::supported, "whether this processor runs it")
        .def("__repr__", [](const Path_Info& p) {
            return "VectorPath(name='" + p.name + "', lanes=" + std::to_string(p.lanes) +
                   ", block_vectors=" + std::to_string(p.block_vectors) +
                   ", euler_block_vectors=" + std::to_string(p.euler_block_vectors) +
                   ", supported=" + (p.supported ? "True" : "False") + ")";
        });

    m.def(
        "vector_paths",
        [] {
            py::list paths;
            for (const follicle::Vector_Path& path : follicle::Vector_Paths()) {
                paths.append(Info_Of(path));
            }
            return paths;
        },
        "Every vector path this build contains, widest first, with whether this processor runs it.");
    m.def(
        "automatic_path", [] { return Info_Of(follicle::Automatic_Vector_Path()); },
        "The path that step_rk4 and step_euler take by default: the widest this processor runs.");

    Define_Stepper(m, "step_rk4", Scheme::rk4,
                   "Advance the population by the classical Runge-Kutta scheme, in place; nothing is clamped.");
    Define_Stepper(m, "step_euler", Scheme::euler,
                   "Advance the population by explicit Euler steps, in place; a new I below zero becomes 0.");
    // For python/bench_call_overhead.py: the same call, checks included,
    // returning the nanoseconds of the C++ stepper call inside it.
    m.def(
        "_stepper_call_ns",
        [](const std::string& scheme, Array_Argument I, Array_Argument Tg_Free, Array_Argument Tg_Iod,
           Array_Argument T4, Array_Argument Diam, Int_Argument steps, Array_Argument Stim, Count_Argument N,
           Threads_Argument threads, Path_Argument path) {
            if (scheme != "rk4" && scheme != "euler") {
                throw py::value_error("scheme must be 'rk4' or 'euler', not '" + scheme + "'");
            }
            const bool rk4 = scheme == "rk4";
            return Step(rk4 ? "step_rk4" : "step_euler", rk4 ? Scheme::rk4 : Scheme::euler, I, Tg_Free, Tg_Iod, T4,
                        Diam, steps, Stim, N, threads, path);
        },
        py::arg("scheme"), py::arg("I"), py::arg("Tg_Free"), py::arg("Tg_Iod"), py::arg("T4"), py::arg("Diam"),
        py::arg("steps"), py::arg("Stim"), py::kw_only(), py::arg("N") = py::none(), py::arg("threads") = 1,
        py::arg("path") = "auto",
        "For python/bench_call_overhead.py: step_rk4 (scheme 'rk4') or step_euler ('euler'), returning the\n"
        "nanoseconds of the C++ stepper call inside it.");

    m.def(
        "population",
        [](Int_Argument N) {
            const std::int64_t n = Whole_Number(N, "N", 0, Most_Elements, "",
                                                "exceeds " + std::to_string(Most_Elements) +
                                                    ", the most elements of a float32 numpy array");
            py::list arrays;
            for (int k = 0; k < 6; ++k) {
                arrays.append(New_Zeros(n));
            }
            return py::tuple(arrays);
        },
        py::arg("N"),
        "Six new float32 arrays of N zeros: I, Tg_Free, Tg_Iod, T4, Diam, Stim, in the order the steppers take them.\n"
        "N is at most 2**61 - 1 (numpy's bound); MemoryError names N when the memory is not there.");

    m.def(
        "generate_diam",
        [](Array_Argument Diam, Count_Argument seed, Count_Argument N) {
            const bool seeded = !seed.object.is_none();
            const std::uint64_t s = seeded ? Seed(seed) : 0;
            const py::object n = Number(N, "N");
            const Checked_Array d = Check_Array(Diam, "Diam", Access::written);
            const std::int64_t count = Count(n, d.length);
            if (seeded) {
                In_Slices("generate_diam", count, Fill_Slice, [&](std::int64_t first, std::int64_t end) {
                    follicle::Generate_Diam_Seeded(d.data + first, first, end - first, s);
                });
                return;
            }
            // one engine for the whole call: engines of slices, seeded from
            // 32 bits each, could repeat one another's diameters
            py::gil_scoped_release unlocked;
            follicle::Generate_Diam(d.data, count);
        },
        py::arg("Diam"), py::arg("seed") = py::none(), py::kw_only(), py::arg("N") = py::none(),
        R"(Fill Diam with lognormal diameters (log-mean 3.78, log-sd 0.305), in place.

Without a seed every call draws fresh diameters from the system's
nondeterministic source (a fresh engine per call). With a seed,
0 <= seed < 2**64, follicle i's diameter depends on the seed and i alone,
the same on every machine: the population of follicle-sweep --seed.
N: fill elements 0 .. N - 1 alone.

With a seed the diameters are drawn in slices that let Ctrl-C end the
call, with elements 0 .. k - 1 filled and the others untouched (k in the
exception's attribute follicles_done); without one, in one piece that sees
Ctrl-C only when it returns.)");

    Define_On_State(
        m, "state_digest", {"I", "Tg_Free", "Tg_Iod", "T4", "Diam"}, Access::read_only,
        [](const std::vector<Checked_Array>& a, std::int64_t count) {
            return follicle::State_Digest(a[0].data, a[1].data, a[2].data, a[3].data, a[4].data, 0, count);
        },
        R"(The 64-bit digest of the population's state, as follicle-sweep reports it.

A sum of per-follicle hashes of each follicle's index and the bits of its
five values (every NaN as one): the same computation gives the same digest
on every machine, vector path and thread count. The arrays are only read,
and may be read-only. N: the digest of follicles 0 .. N - 1 alone.)");

    Define_On_State(
        m, "init_state", {"Diam", "I", "Tg_Free", "Tg_Iod", "T4"}, Access::written,
        [](const std::vector<Checked_Array>& a, std::int64_t count) {
            py::gil_scoped_release unlocked;
            follicle::Init_State(a[0].data, count, a[1].data, a[2].data, a[3].data, a[4].data);
        },
        R"(Derive the start concentrations from the diameters, in place.

I = d 0.04 / 45, Tg_Free = Tg_Iod = d 0.6 / 45, T4 = d / 45 for each
diameter d, computed in double and rounded once. Diam is only read (and may
be read-only); the four outputs are written. N: elements 0 .. N - 1 alone.)");

    m.def(
        "fill_stim",
        [](Array_Argument Stim, Count_Argument N) {
            const py::object n = Number(N, "N");
            const Checked_Array s = Check_Array(Stim, "Stim", Access::written);
            const std::int64_t count = Count(n, s.length);
            follicle::Fill_Stim(s.data, count);
        },
        py::arg("Stim"), py::kw_only(), py::arg("N") = py::none(),
        "Set every stimulation level to 0.96 (float32), in place. N: elements 0 .. N - 1 alone.");

    m.def(
        "diam_of",
        [](Array_Argument I, Array_Argument S, Count_Argument N) {
            const py::object n = Number(N, "N");
            const Checked_Array a[] = {Check_Array(I, "I", Access::read_only), Check_Array(S, "S", Access::read_only)};
            Check_Equal_Length({&a[0], &a[1]});
            const std::int64_t count = Count(n, a[0].length);
            py::array Diam = New_Zeros(count);
            float* out = static_cast<float*>(Diam.mutable_data());
            In_Slices("diam_of", count, Fill_Slice, [&](std::int64_t first, std::int64_t end) {
                for (std::int64_t i = first; i < end; ++i) {
                    out[i] = follicle::Diam_of(a[0].data[i], a[1].data[i]);
                }
            });
            return Diam;
        },
        py::arg("I"), py::arg("S"), py::kw_only(), py::arg("N") = py::none(),
        R"(The diameter relation on arrays: a new float32 array of 1 I + 10 S.

S is the total thyroglobulin, Tg_Iod + Tg_Free (added in that order, in
float32). The relation is compiled in the library, so the result has the
steppers' bits: after a step, diam_of(I, Tg_Iod + Tg_Free) equals Diam, in
the default floating-point environment. Unlike the steppers, it computes in
the caller's (a library that set flush-to-zero changes subnormal results).
I and S are only read, and may be read-only. N: a new array of N elements,
of follicles 0 .. N - 1 alone. Ctrl-C ends the call between slices (the
new array is then dropped).)");
}
