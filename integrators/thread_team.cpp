#include "integrators/thread_team.hpp"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "integrators/steppers.hpp"
#include "model/fp_environment.hpp"

namespace follicle {

namespace {

using Clock = std::chrono::steady_clock;

// A waiting thread spins this long before it sleeps: long enough to see the
// next of a run of calls (follicle-sweep refills Stim between them, about a
// millisecond at 2000000 follicles), or the last pieces of its own call,
// without a wake-up; short enough that an idle pool soon gives its CPUs
// back. A thread woken from its sleep waits, on a CPU that runs other work,
// for the end of that work's time slice, which costs a call far more than
// the spin costs the CPU. While it spins it yields the CPU every
// Yield_Every, so that a thread of the same call, or other work, that
// shares its CPU runs first: a spin that never yields takes CPU from the
// thread that holds the call's last piece, and the whole team waits for it
// (the runs behind both: docs/measurements.md, "Shares of the ceiling").
constexpr std::chrono::microseconds Worker_Spin{1000};
constexpr std::chrono::microseconds Caller_Spin{200};
constexpr std::chrono::microseconds Yield_Every{20};
// A piece is at most 1 / Piece_Divisor of each thread's share of what is
// left, and takes about Piece_Time, as the call's pieces so far have taken
// (First_Piece units before any has ended). Long enough that a piece starts
// its streams through memory seldom (each piece starts six, and beyond the
// caches every start costs: docs/measurements.md, "Where the parallel
// steppers' time went"); short enough that a thread preempted while it
// holds one delays the call little.
constexpr int Piece_Divisor = 2;
constexpr std::chrono::microseconds Piece_Time{200};
constexpr std::int64_t First_Piece = 8192;

inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Spins until done() or `limit` has passed, and says which; every
// Yield_Every it lets any other thread that wants this CPU have it first.
template <class Done>
bool Spin_Until(Done done, std::chrono::microseconds limit) {
    const Clock::time_point start = Clock::now();
    Clock::time_point yield_at = start + Yield_Every;
    while (!done()) {
        const Clock::time_point now = Clock::now();
        if (now - start >= limit) {
            return false;
        }
        if (now >= yield_at) {
            sched_yield();
            yield_at = Clock::now() + Yield_Every;
        }
        Relax();
    }
    return true;
}

// The raw futex calls on a 32-bit atomic word: a sleeping thread is woken by
// a store and a wake-up of its word, with nothing else shared.
std::uint32_t* Word(std::atomic<std::uint32_t>& a) {
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "a futex word is 32 bits");
    return reinterpret_cast<std::uint32_t*>(&a);
}

void Futex_Wait(std::atomic<std::uint32_t>& word, std::uint32_t expected, std::uint32_t bits) {
    syscall(SYS_futex, Word(word), FUTEX_WAIT_BITSET_PRIVATE, expected, nullptr, nullptr, bits);
}

void Futex_Wake(std::atomic<std::uint32_t>& word, std::uint32_t bits) {
    syscall(SYS_futex, Word(word), FUTEX_WAKE_BITSET_PRIVATE, INT_MAX, nullptr, nullptr, bits);
}

// A thread's bit among the 32 of a futex bitset; threads beyond 32 share them.
std::uint32_t Bit_Of(int worker) {
    return std::uint32_t{1} << (worker % 32);
}

// The bits of workers 1 .. team - 1.
std::uint32_t Bits_Below(int team) {
    if (team > 32) {
        return ~std::uint32_t{0};
    }
    std::uint32_t bits = 0;
    for (int w = 1; w < team; ++w) {
        bits |= Bit_Of(w);
    }
    return bits;
}

// What a call hands its team. Two slots, used by turns: a thread that wakes
// late for a finished call may still read the slot of that call, which is
// rewritten only two calls on, once the claim word has long moved on.
struct Call {
    // atomic, because a thread that wakes late may read them while the call
    // two on writes them; what it read is used only if its claim succeeds
    std::atomic<Piece_Body> body{nullptr};
    std::atomic<const void*> context{nullptr};
    std::atomic<std::int64_t> count{0}, grain{1}, largest_grains{1}, grains{0};
    std::atomic<int> team{1};
    std::atomic<std::int64_t> piece_grains{1};   // the most a claim takes now, from the pieces' times
    std::atomic<std::int64_t> done{0};           // units finished
    std::atomic<std::uint32_t> finished{0};      // set by the thread that finished the last piece
    std::atomic<std::uint32_t> caller_asleep{0};
};

// A call on the calling thread alone: its pieces in order, each at most the
// largest in whole grains, as the pool's would be (a stepper's float N
// counts a longer one inexactly).
void Run_Alone(std::int64_t count, std::int64_t grain, std::int64_t largest, Piece_Body body, const void* context) {
    const std::int64_t piece = std::max<std::int64_t>(1, largest / grain) * grain;
    for (std::int64_t at = 0; at < count; at += piece) {
        body(context, at, std::min(count, at + piece));
    }
}

class Pool {
public:
    Pool() : pid_(getpid()) {}

    // Adds threads until there are `wanted`, or the system refuses one;
    // the number there is.
    int Grow(int wanted) {
        while (static_cast<int>(workers_) < wanted) {
            try {
                // it takes part from the coming call on
                std::thread(&Pool::Work, this, static_cast<int>(workers_) + 1, calls_).detach();
            } catch (const std::system_error&) {
                break;
            }
            ++workers_;
        }
        return static_cast<int>(workers_);
    }

    int Run(int team, std::int64_t count, std::int64_t grain, std::int64_t largest, Piece_Body body,
            const void* context) {
        team = std::min(team, Grow(team - 1) + 1);
        if (team <= 1) {
            Run_Alone(count, grain, largest, body, context);
            return 1;
        }
        const std::uint32_t g = ++calls_;
        Call& c = slots_[g % 2];
        constexpr auto relaxed = std::memory_order_relaxed;
        c.body.store(body, relaxed);
        c.context.store(context, relaxed);
        c.count.store(count, relaxed);
        c.grain.store(grain, relaxed);
        c.grains.store((count + grain - 1) / grain, relaxed);
        c.largest_grains.store(std::max<std::int64_t>(1, largest / grain), relaxed);
        c.piece_grains.store(std::clamp<std::int64_t>(First_Piece / grain, 1, std::max<std::int64_t>(1, largest / grain)),
                             relaxed);
        c.team.store(team, relaxed);
        c.done.store(0, std::memory_order_relaxed);
        c.finished.store(0, std::memory_order_relaxed);
        c.caller_asleep.store(0, std::memory_order_relaxed);
        claim.store(std::uint64_t{g} << 32, std::memory_order_release);
        generation.store(g, std::memory_order_release);
        if (asleep.load(std::memory_order_seq_cst) > 0) {
            Futex_Wake(generation, Bits_Below(team));
        }
        Take_Pieces(g, c);
        // the last pieces, on the team's other threads
        const auto finished = [&c] { return c.finished.load(std::memory_order_acquire) != 0; };
        if (!Spin_Until(finished, Caller_Spin)) {
            while (!finished()) {
                c.caller_asleep.store(1, std::memory_order_seq_cst);
                if (c.finished.load(std::memory_order_seq_cst) == 0) {
                    Futex_Wait(c.finished, 0, FUTEX_BITSET_MATCH_ANY);
                }
            }
        }
        return team;
    }

    bool Forked() const { return getpid() != pid_; }

    std::mutex busy;

private:
    // Claims and runs pieces of call g until none is left.
    void Take_Pieces(std::uint32_t g, Call& c) {
        std::uint64_t seen = claim.load(std::memory_order_acquire);
        for (;;) {
            if (static_cast<std::uint32_t>(seen >> 32) != g) {
                return;
            }
            const std::int64_t next = static_cast<std::int64_t>(seen & 0xffffffffu);
            // read after the claim word: if the call was over, the claim below fails
            constexpr auto relaxed = std::memory_order_relaxed;
            const std::int64_t grains = c.grains.load(relaxed);
            if (next >= grains) {
                return;
            }
            const std::int64_t left = grains - next;
            const std::int64_t piece = std::min(c.piece_grains.load(relaxed),
                                                std::max<std::int64_t>(1, left / (Piece_Divisor * c.team.load(relaxed))));
            if (!claim.compare_exchange_weak(seen, seen + static_cast<std::uint64_t>(piece),
                                             std::memory_order_acq_rel, std::memory_order_acquire)) {
                continue;
            }
            const std::int64_t grain = c.grain.load(relaxed), count = c.count.load(relaxed);
            const std::int64_t begin = next * grain;
            const std::int64_t end = std::min(count, (next + piece) * grain);
            const Clock::time_point started = Clock::now();
            c.body.load(relaxed)(c.context.load(relaxed), begin, end);
            const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started).count();
            // the next pieces as long as this one would have had to be to take Piece_Time
            if (took > 0) {
                const double per_grain = static_cast<double>(took) / static_cast<double>(piece);
                const double wanted = static_cast<double>(std::chrono::nanoseconds(Piece_Time).count()) / per_grain;
                c.piece_grains.store(static_cast<std::int64_t>(std::clamp(
                                         wanted, 1.0, static_cast<double>(c.largest_grains.load(relaxed)))),
                                     relaxed);
            }
            if (c.done.fetch_add(end - begin, std::memory_order_acq_rel) + (end - begin) == count) {
                c.finished.store(1, std::memory_order_seq_cst);
                if (c.caller_asleep.load(std::memory_order_seq_cst) != 0) {
                    Futex_Wake(c.finished, FUTEX_BITSET_MATCH_ANY);
                }
                return;
            }
            seen = claim.load(std::memory_order_acquire);
        }
    }

    [[noreturn]] void Work(int index, std::uint32_t seen) {
        for (;;) {
            std::uint32_t g = seen;
            Spin_Until([&] { return (g = generation.load(std::memory_order_acquire)) != seen; }, Worker_Spin);
            if (g == seen) {
                asleep.fetch_add(1, std::memory_order_seq_cst);
                if (generation.load(std::memory_order_seq_cst) == seen) {
                    Futex_Wait(generation, seen, Bit_Of(index));
                }
                asleep.fetch_sub(1, std::memory_order_seq_cst);
                continue;
            }
            seen = g;
            Call& c = slots_[g % 2];
            if (index < c.team.load(std::memory_order_relaxed)) {
                Take_Pieces(g, c);
            }
        }
    }

    const pid_t pid_;
    std::size_t workers_ = 0;
    std::uint32_t calls_ = 0;
    Call slots_[2];
    alignas(64) std::atomic<std::uint64_t> claim{0};  // the call's number, and the next grain to hand out
    alignas(64) std::atomic<std::uint32_t> generation{0};
    alignas(64) std::atomic<int> asleep{0};
};

// Never destroyed, so that a call from a global destructor still finds it;
// its threads end with the process. No lock: a fork() while another thread
// held one would leave it held in the child.
Pool* The_Pool() {
    static std::atomic<Pool*> pool{nullptr};
    Pool* current = pool.load(std::memory_order_acquire);
    // a child of fork() has none of its parent's threads: a new pool
    while (current == nullptr || current->Forked()) {
        Pool* fresh = new Pool;
        if (pool.compare_exchange_strong(current, fresh, std::memory_order_acq_rel)) {
            return fresh;
        }
        delete fresh;  // another thread's came first: its threads were never started
    }
    return current;
}

} // namespace

std::int64_t Largest_Stepper_Piece(std::int64_t block) {
    return Whole_Blocks_Within(block, std::int64_t{1} << 20);
}

int Run_In_Pieces(int threads, std::int64_t count, std::int64_t grain, std::int64_t largest, Piece_Body body,
                  const void* context) {
    if (count <= 0) {
        return 1;
    }
    // The default environment for the pool's own arithmetic (the sizes of
    // the pieces), whose flags the caller would otherwise see and whose
    // inexact results would trap where the caller unmasked that; and for
    // the pool's threads, which are created here and start with the
    // environment of the thread that creates them.
    const Ieee_Environment environment;
    grain = std::max<std::int64_t>(1, grain);
    // the claim word counts grains in 32 bits
    while ((count + grain - 1) / grain > std::int64_t{0xffffffff}) {
        grain *= 2;
    }
    largest = std::max(grain, largest);
    const std::int64_t grains = (count + grain - 1) / grain;
    const int team = static_cast<int>(std::min<std::int64_t>(std::max(1, threads), grains));
    if (team <= 1) {
        Run_Alone(count, grain, largest, body, context);
        return 1;
    }
    Pool* pool = The_Pool();
    std::unique_lock<std::mutex> lock(pool->busy, std::try_to_lock);
    if (!lock.owns_lock()) {
        Run_Alone(count, grain, largest, body, context);
        return 1;
    }
    return pool->Run(team, count, grain, largest, body, context);
}

} // namespace follicle
