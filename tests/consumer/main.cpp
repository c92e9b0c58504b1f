// A user's program, with the public headers alone: start values, the
// steppers, and the checks a user can make. The automatic stepper, the
// plain one, every supported vector path and (when linked) the parallel
// stepper give the same arrays bit for bit; after a call every diameter is
// the diameter relation's value. And linking the library leaves this
// program's own arithmetic to its own flags: where the target has FMA, a
// multiply-add written here is still fused.
#include <follicle/integrators/steppers.hpp>
#include <follicle/integrators/vector_paths.hpp>
#include <follicle/model/diameter.hpp>
#include <follicle/model/population.hpp>
#ifdef CONSUMER_USES_PARALLEL
#include <follicle/integrators/parallel_steppers.hpp>
#endif

#include <cstdio>
#include <cstring>
#include <vector>

// Only <follicle/...> names the library's headers: a bare "model/..." or
// "integrators/..." is left to the user's own files.
#if __has_include("model/population.hpp") || __has_include("integrators/steppers.hpp")
#error "a bare model/ or integrators/ header finds the library's: only <follicle/...> should"
#endif

namespace {

struct Population {
    explicit Population(int n) : I(n), Tg_Free(n), Tg_Iod(n), T4(n), Diam(n) {}
    std::vector<float> I, Tg_Free, Tg_Iod, T4, Diam;
    bool operator==(const Population& o) const {
        const std::size_t bytes = I.size() * sizeof(float);
        return std::memcmp(I.data(), o.I.data(), bytes) == 0 &&
               std::memcmp(Tg_Free.data(), o.Tg_Free.data(), bytes) == 0 &&
               std::memcmp(Tg_Iod.data(), o.Tg_Iod.data(), bytes) == 0 &&
               std::memcmp(T4.data(), o.T4.data(), bytes) == 0 && std::memcmp(Diam.data(), o.Diam.data(), bytes) == 0;
    }
};

float Multiply_Add(float a, float b, float c) {
    return a * b + c;
}

int Fail(const char* what) {
    std::fprintf(stderr, "consumer: %s\n", what);
    return 1;
}

} // namespace

int main() {
    const int N = 1000;
    Population start(N);
    std::vector<float> Stim(N);
    follicle::Generate_Diam(start.Diam.data(), N);
    follicle::Init_State(start.Diam.data(), N, start.I.data(), start.Tg_Free.data(), start.Tg_Iod.data(),
                         start.T4.data());
    follicle::Fill_Stim(Stim.data(), N);
    auto advance = [&](follicle::Stepper step) {
        Population p = start;
        // N is a float; steps = 10 takes nine steps of 0.1
        step(static_cast<float>(N), p.I.data(), p.Tg_Free.data(), p.Tg_Iod.data(), p.T4.data(), p.Diam.data(), 10,
             Stim.data());
        return p;
    };

    const Population fast = advance(follicle::Step_RK4);
    if (!(fast == advance(follicle::Step_RK4_Plain))) {
        return Fail("Step_RK4 and Step_RK4_Plain differ");
    }
    int paths = 0;
    for (const follicle::Vector_Path& path : follicle::Vector_Paths()) {
        if (path.supported) {
            ++paths;
            if (!(fast == advance(path.rk4))) {
                return Fail("a vector path differs from Step_RK4");
            }
        }
    }
    for (int i = 0; i < N; ++i) {
        const float expected = follicle::Diam_of(fast.I[i], fast.Tg_Iod[i] + fast.Tg_Free[i]);
        if (std::memcmp(&expected, &fast.Diam[i], sizeof expected) != 0) {
            return Fail("a diameter is not the diameter relation's value");
        }
    }
#ifdef CONSUMER_USES_PARALLEL
    Population parallel = start;
    follicle::Step_RK4_Parallel(0, static_cast<float>(N), parallel.I.data(), parallel.Tg_Free.data(),
                                parallel.Tg_Iod.data(), parallel.T4.data(), parallel.Diam.data(), 10, Stim.data());
    if (!(fast == parallel)) {
        return Fail("Step_RK4_Parallel and Step_RK4 differ");
    }
#endif

    // (1 + 2^-12)^2 = 1 + 2^-11 + 2^-24: rounded before the addition, the
    // product cancels to 0; fused, 2^-24 remains. volatile keeps the
    // compiler from working it out itself. Compilers contract only when
    // they optimise.
    volatile float a = 1.0f + 0x1p-12f, c = -(1.0f + 0x1p-11f);
    const float own = Multiply_Add(a, a, c);
#if !defined(__OPTIMIZE__)
    const char* own_text = "not checked: this program is not optimised";
    (void)own;
#else
#if defined(__FMA__) || defined(__aarch64__)
    const float expected_own = 0x1p-24f;  // the compiler's default contraction on a target with FMA
    const char* own_text = "fused";
#else
    const float expected_own = 0.0f;  // no FMA instruction on this target
    const char* own_text = "not fused: the target has no FMA";
#endif
    if (own != expected_own) {
        return Fail("this program's own multiply-add was not compiled by its own flags");
    }
#endif
    std::printf("consumer: %d follicles advanced alike by Step_RK4, the plain stepper, %d vector path(s)%s; "
                "own multiply-add %s\n",
                N, paths,
#ifdef CONSUMER_USES_PARALLEL
                " and Step_RK4_Parallel",
#else
                "",
#endif
                own_text);
    return 0;
}
