// Steppers: advance every follicle of a population in place by steps - 1
// steps of size h = float(1 / steps).
//
//   N        the follicle count as a single-precision value; follicle i is
//            advanced while float(i) < N, so N = 2.5 advances 0, 1 and 2.
//            An N that names no follicles advances none: zero, negative,
//            NaN, and every N that counts more follicles than any array
//            can hold (Largest_Array_Count), +infinity among them.
//   I, Tg_Free, Tg_Iod, T4, Diam
//            the state, read once and written once per follicle.
//   steps    at least 2 for any step to be taken; below 2 nothing is touched.
//   Stim     the stimulation levels, only read.
//
// Every call computes in IEEE 754 single precision, rounding to nearest and
// keeping subnormals, whatever floating-point environment the caller set
// (flush-to-zero, denormals-are-zero, another rounding mode, unmasked
// exceptions); the caller's environment is as it was afterwards, status
// flags included: those raised by the call are dropped.
//
// Preconditions: each array holds at least as many elements as are advanced,
// and no two of the six arrays overlap (as for memcpy).
#pragma once

#include <cstdint>

namespace follicle {

using Stepper = void (*)(float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam, int steps,
                         const float* Stim);

// Classical fourth-order Runge-Kutta; nothing is clamped.
void Step_RK4(float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam, int steps,
              const float* Stim);

// Explicit Euler; a new I below zero is set to 0 (-0.0 and NaN stay as they
// are), and the new Diam is computed from that clamped I. Stored values are
// not clamped on loading.
void Step_Euler(float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam, int steps,
                const float* Stim);

// The same steppers in the plain order: one follicle at a time, scalar
// operations only. They give bit-identical arrays and are the baseline of
// the benchmarks and of the differential tests.
void Step_RK4_Plain(float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam, int steps,
                    const float* Stim);
void Step_Euler_Plain(float N, float* I, float* Tg_Free, float* Tg_Iod, float* T4, float* Diam, int steps,
                      const float* Stim);

// The most floats an array can hold, PTRDIFF_MAX / sizeof(float): a count
// beyond it names no population.
constexpr std::int64_t Largest_Array_Count = static_cast<std::int64_t>(PTRDIFF_MAX / sizeof(float));

// The most follicles a float N counts exactly: 2^24. Beyond it float(i)
// skips whole numbers, and a stepper's N would no longer name the count.
constexpr std::int64_t Largest_Exact_Count = std::int64_t{1} << 24;

// The longest piece of whole blocks of `block` follicles within `most`
// follicles; one block when a block alone is longer.
constexpr std::int64_t Whole_Blocks_Within(std::int64_t block, std::int64_t most) {
    const std::int64_t b = block < 1 ? 1 : block;
    return most < b ? b : most / b * b;
}

// Where the last piece of a population of N follicles must begin when it is
// advanced in several calls of a stepper whose blocks hold `block`
// follicles: at the last two whole blocks (or at 0). A vector path advances
// its last whole blocks and the follicles after them otherwise than the
// blocks before (in blocks that suit how many there are), so a split gives
// the arrays of one call, NaNs included, only where no call ends after this.
constexpr std::int64_t Last_Piece_Start(std::int64_t block, std::int64_t N) {
    const std::int64_t b = block < 1 ? 1 : block;
    return N / b > 2 ? (N / b - 2) * b : 0;
}

// Where the piece from `at` ends when follicles 0 .. N - 1 go in pieces of
// at most `longest` follicles and the last from `last` (Last_Piece_Start)
// on: a piece that would end after `last` ends there, and the one from
// `last` ends at N, even where that is longer than `longest`.
constexpr std::int64_t Piece_End(std::int64_t at, std::int64_t longest, std::int64_t last, std::int64_t N) {
    const std::int64_t end = N - at < longest ? N : at + longest;
    return end > last && end < N ? (at < last ? last : N) : end;
}

// Advances follicles 0 .. N - 1 of a population of any length with step,
// whose blocks hold block_follicles follicles (1 for a plain stepper): one
// call per piece of whole blocks within `largest` follicles (at most
// Largest_Exact_Count, whatever is asked), the last piece from
// Last_Piece_Start on, even where that is longer than `largest` (by less
// than three blocks; never beyond Largest_Exact_Count). A piece
// starts at a block boundary, so every follicle gets the operations of one
// call over the whole population; the arrays are those of
// a single call wherever its N is exact. N <= 0 or above
// Largest_Array_Count advances none.
void Step_Population(Stepper step, int block_follicles, std::int64_t N, float* I, float* Tg_Free, float* Tg_Iod,
                     float* T4, float* Diam, int steps, const float* Stim, std::int64_t largest = Largest_Exact_Count);

} // namespace follicle
