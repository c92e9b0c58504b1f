// The C++ side of the module's differential tests: steps a population with
// the library's own steppers, called from C++ as a user calls them, so that
// the tests can compare the module's arrays with theirs.
//
//   reference_stepper rk4|euler PATH THREADS STEPS FILE
//
// FILE holds the six float32 arrays I, Tg_Free, Tg_Iod, T4, Diam, Stim one
// after the other, in this machine's byte order; the five state arrays are
// replaced by their values after one call. PATH is a vector path's name,
// 'auto' (Step_RK4 / Step_Euler) or 'plain'; THREADS above 1 runs the
// parallel steppers ('auto': Step_RK4_Parallel, otherwise Step_In_Parallel).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <follicle/integrators/parallel_steppers.hpp>
#include <follicle/integrators/steppers.hpp>
#include <follicle/integrators/vector_paths.hpp>

namespace {

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "reference_stepper: %s\n", message.c_str());
    std::exit(1);
}

std::vector<float> Read_All(const char* file) {
    std::FILE* in = std::fopen(file, "rb");
    if (!in) {
        Fail(std::string("cannot open ") + file + ": " + std::strerror(errno));
    }
    std::vector<float> data;
    float buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, sizeof(float), 4096, in)) > 0;) {
        data.insert(data.end(), buffer, buffer + got);
    }
    if (std::ferror(in) || std::fclose(in) != 0) {
        Fail(std::string("cannot read ") + file);
    }
    return data;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        Fail("usage: reference_stepper rk4|euler PATH THREADS STEPS FILE");
    }
    const std::string scheme = argv[1], path = argv[2];
    const int threads = std::atoi(argv[3]), steps = std::atoi(argv[4]);
    const char* file = argv[5];
    if (scheme != "rk4" && scheme != "euler") {
        Fail("unknown scheme " + scheme);
    }
    const bool rk4 = scheme == "rk4";

    std::vector<float> data = Read_All(file);
    if (data.size() % 6 != 0 || data.size() / 6 > (std::size_t{1} << 24)) {
        Fail(std::string(file) + " does not hold six arrays of equal length up to 2^24");
    }
    const std::size_t n = data.size() / 6;
    float* a[6];
    for (int k = 0; k < 6; ++k) {
        a[k] = data.data() + k * n;
    }
    const float N = static_cast<float>(n);

    follicle::Stepper single = nullptr;
    int block = 1;
    if (path == "auto") {
        single = rk4 ? follicle::Step_RK4 : follicle::Step_Euler;
    } else if (path == "plain") {
        single = rk4 ? follicle::Step_RK4_Plain : follicle::Step_Euler_Plain;
    } else if (const follicle::Vector_Path* p = follicle::Find_Vector_Path(path)) {
        single = rk4 ? p->rk4 : p->euler;
        block = p->Block_Follicles(!rk4);
    } else {
        Fail("no supported path " + path);
    }

    if (threads <= 1) {
        single(N, a[0], a[1], a[2], a[3], a[4], steps, a[5]);
    } else if (path == "auto") {
        (rk4 ? follicle::Step_RK4_Parallel : follicle::Step_Euler_Parallel)(threads, N, a[0], a[1], a[2], a[3], a[4],
                                                                            steps, a[5]);
    } else {
        follicle::Step_In_Parallel(single, block, threads, N, a[0], a[1], a[2], a[3], a[4], steps, a[5]);
    }

    std::FILE* out = std::fopen(file, "wb");
    if (!out || std::fwrite(data.data(), sizeof(float), data.size(), out) != data.size() || std::fclose(out) != 0) {
        Fail(std::string("cannot write ") + file);
    }
    return 0;
}
