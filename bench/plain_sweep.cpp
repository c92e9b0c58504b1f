// follicle-bench with the plain one-follicle-at-a-time stepper: the same
// sweep, console text and "Time.txt", for measuring the fast stepper's
// speed-up over the whole program.
#include <exception>
#include <iostream>

#include "driver/sweep.hpp"
#include "model/fp_environment.hpp"

int main() {
    follicle::Prepare_Standard_Streams();
    follicle::Use_Ieee_Environment_From_Now();
    follicle::Sweep_Plan plan = follicle::Benchmark_Plan;
    plan.stepper = follicle::Step_RK4_Plain;
    try {
        return follicle::Run_Benchmark("Time.txt", plan, std::cout, std::cerr);
    } catch (const std::exception& e) {
        std::cerr << "follicle-bench-plain: " << e.what() << '\n';
        return 1;
    }
}
