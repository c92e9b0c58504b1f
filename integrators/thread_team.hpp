// The threads of the parallel steppers: one pool per process, created on
// first use and kept, that shares the pieces of a range among the calling
// thread and as many of its threads as a call asks for.
//
// A call ends when its last piece is done, not when every thread of its team
// has checked in. A fork-join team waits at the start and at the
// end of every call for every one of its threads, and a thread whose CPU is
// busy with other work is not run again until the scheduler's next tick (4 ms
// here) or the end of the other work's time slice: then every call takes that
// long, whatever its size. Here a thread that wakes late finds the pieces
// taken and goes back to sleep; the calling thread works from the start, so
// a call is never slower than the calling thread alone. Pieces shrink as the
// range runs out, so that the threads finish together, and are never long,
// so that a thread preempted while it holds one delays the call little.
#pragma once

#include <cstdint>

namespace follicle {

// Advances [begin, end) of the range of a call; called from several threads
// at once, each with its own pieces.
using Piece_Body = void (*)(const void* context, std::int64_t begin, std::int64_t end);

// Runs body over [0, count) in pieces of whole grains (the last piece may end
// at count), on the calling thread and up to threads - 1 of the pool's. A
// piece never holds more than largest units (rounded down to whole grains, at
// least one grain); within that, the pieces take about 200 µs each, as long
// as the call's pieces so far took, and shrink as the range runs out. Returns the team the call was shared by: the calling
// thread and the pool's threads it was handed to, fewer than asked for when
// the range has fewer pieces or the system refused to create threads, and 1
// when another call holds the pool (a call from inside a piece, or from
// another thread at the same time), which then runs on the calling thread
// alone. The calling thread runs the call in the default floating-point
// environment (model/fp_environment.hpp), and the pool's threads start in it.
int Run_In_Pieces(int threads, std::int64_t count, std::int64_t grain, std::int64_t largest, Piece_Body body,
                  const void* context);

// The largest piece that the parallel steppers hand out, for blocks of
// block follicles: whole blocks, at most 2^20 follicles, so that its length
// is exact as a float.
std::int64_t Largest_Stepper_Piece(std::int64_t block);

} // namespace follicle
