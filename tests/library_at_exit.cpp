// A user's program whose global objects use the library before main starts
// and after it returns. The first object is constructed before the library
// has built anything and is destroyed last, after every static the library
// builds on its first use: whatever it calls must still be there. Exit
// status 0 and nothing on standard error when it is; a sanitized build
// reports a read of freed memory, a plain one may crash or see garbage.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "integrators/steppers.hpp"
#include "integrators/vector_paths.hpp"

namespace {

void Fail(const char* when, const char* what) {
    std::fprintf(stderr, "library_at_exit: in %s, %s\n", when, what);
    std::_Exit(1);
}

bool Same(const float* a, const float* b, int n) {
    return std::memcmp(a, b, n * sizeof(float)) == 0;
}

// The vector paths, the automatic choice and a call of each stepper on
// every supported path, against the plain stepper.
void Use_The_Library(const char* when) {
    const std::vector<follicle::Vector_Path>& paths = follicle::Vector_Paths();
    if (paths.empty() || !paths.back().supported) {
        Fail(when, "the list of vector paths is empty or lacks its baseline");
    }
    const follicle::Vector_Path& automatic = follicle::Automatic_Vector_Path();
    if (follicle::Find_Vector_Path(automatic.name) != &automatic) {
        Fail(when, "Find_Vector_Path does not find the automatic choice");
    }
    if (follicle::Find_Vector_Path("no such path") != nullptr) {
        Fail(when, "Find_Vector_Path finds a path that does not exist");
    }
    constexpr int N = 50;
    float plain[5][N], fast[5][N], Stim[N];
    for (int i = 0; i < N; ++i) {
        const float start[5] = {0.04f, 0.6f, 0.6f, 1.0f, 30.0f + i};
        for (int k = 0; k < 5; ++k) {
            plain[k][i] = start[k];
        }
        Stim[i] = 0.96f;
    }
    follicle::Step_RK4_Plain(N, plain[0], plain[1], plain[2], plain[3], plain[4], 10, Stim);
    for (const follicle::Vector_Path& path : paths) {
        if (!path.supported || follicle::Find_Vector_Path(path.name) != &path) {
            continue;
        }
        for (follicle::Stepper step : {path.rk4, follicle::Step_RK4}) {
            for (int i = 0; i < N; ++i) {
                const float start[5] = {0.04f, 0.6f, 0.6f, 1.0f, 30.0f + i};
                for (int k = 0; k < 5; ++k) {
                    fast[k][i] = start[k];
                }
            }
            step(N, fast[0], fast[1], fast[2], fast[3], fast[4], 10, Stim);
            for (int k = 0; k < 5; ++k) {
                if (!Same(plain[k], fast[k], N)) {
                    Fail(when, "a stepper's arrays differ from the plain stepper's");
                }
            }
        }
    }
}

// Defined first: constructed before the library's statics, destroyed after them.
struct Uses_The_Library_At_Exit {
    ~Uses_The_Library_At_Exit() { Use_The_Library("a global destructor"); }
} at_exit;

// The library's first use, during the construction of the globals.
struct Uses_The_Library_At_Start {
    Uses_The_Library_At_Start() { Use_The_Library("a global constructor"); }
} at_start;

} // namespace

int main() {
    Use_The_Library("main");
    std::puts("the library worked in a global constructor, in main and in a global destructor");
    return 0;
}
