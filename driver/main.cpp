// follicle-bench: times the Runge-Kutta stepper over 20 population sizes and
// writes the summed time of each size to "Time.txt". Arguments are ignored.
#include <exception>
#include <iostream>

#include "driver/sweep.hpp"

int main() {
    follicle::Prepare_Standard_Streams();
    try {
        return follicle::Run_Benchmark("Time.txt", follicle::Benchmark_Plan, std::cout, std::cerr);
    } catch (const std::exception& e) {
        // e.g. no nondeterministic random source for the diameter sampler
        std::cerr << "follicle-bench: " << e.what() << '\n';
        return 1;
    }
}
