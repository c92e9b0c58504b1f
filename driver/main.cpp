// follicle-bench: times the Runge-Kutta stepper over 20 population sizes and
// writes the summed time of each size to "Time.txt". Arguments are ignored:
// given any, it says so in one line on standard error (a newcomer's
// "--help" would otherwise start the benchmark without a word) and runs as
// always.
#include <exception>
#include <iostream>

#include "driver/sweep.hpp"
#include "model/fp_environment.hpp"

int main(int argc, char**) {
    follicle::Prepare_Standard_Streams();
    follicle::Use_Ieee_Environment_From_Now();
    if (argc > 1) {
        std::cerr << "follicle-bench: takes no options and ignores its arguments: running the fixed benchmark into "
                     "\"Time.txt\"; follicle-sweep is the configurable program (follicle-sweep --help)\n";
        std::cerr.clear();  // an unwritable standard error still leaves the run's own messages their chance
    }
    try {
        return follicle::Run_Benchmark("Time.txt", follicle::Benchmark_Plan, std::cout, std::cerr);
    } catch (const std::exception& e) {
        // e.g. no nondeterministic random source for the diameter sampler
        std::cerr << "follicle-bench: " << e.what() << '\n';
        return 1;
    }
}
