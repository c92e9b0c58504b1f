// follicle-sweep: the sweeps that follicle-bench does not run. Any stepper,
// vector path, thread count, sizes, repeats and step count; times at
// nanosecond resolution; every size validated against the plain stepper
// and digested; results as text, CSV and JSON; and the scaling of the
// stepper with the thread count beside the machine's own ceiling.
// Run_Engine_Sweep goes through the sizes and reports them; how a size is
// run, in this process or over the ranks of an MPI job
// (follicle-sweep-mpi), is its Sweep_Engine's.
#pragma once

#include <iosfwd>
#include <string>

#include "driver/ceiling.hpp"
#include "driver/sweep_options.hpp"
#include "driver/sweep_reporters.hpp"
#include "driver/sweep_runner.hpp"
#include "integrators/steppers.hpp"

namespace follicle {

// How the sizes of a sweep are run; as it is, in this process alone. Every
// process of a job calls Run_Engine_Sweep, and each call below is made by
// all of them at the same point, so that an engine may make each one a
// collective operation; only the process that Reports() writes the
// console, the CSV and the JSON.
class Sweep_Engine {
public:
    virtual ~Sweep_Engine() = default;
    const Speaker& Who() const { return who_; }
    virtual bool Reports() const { return true; }
    // The reporting process's status, on every process.
    virtual int Agree(int status) { return status; }
    // Adds what the engine knows of the job to the context (ranks, hosts, library).
    virtual void Describe(Run_Context&) {}
    // Before the last report: what is known only at the end (memory).
    virtual void Finish(Run_Context&) {}
    // Runs one size, whose slice is the whole population of N follicles (as
    // the options mean it), and gives the whole population's result; false,
    // after a message from the process that failed, when it could not be run.
    virtual bool Time(const Size_Plan& plan, Size_Result& result, std::ostream& err);

protected:
    Speaker who_;
};

// Writes text to out, standard output, and flushes it; false after a
// message on err, which begins with prefix, when it failed.
bool Write_Console(const std::string& prefix, std::ostream& out, const std::string& text, std::ostream& err);

// Runs what the options say with engine. Every output file is opened and
// checked before anything is timed. Exit status: 0, 1 when a file, a write,
// an allocation or a thread failed (the finished rows kept in every file),
// 3 when a size failed its validation.
int Run_Engine_Sweep(const Sweep_Options& options, const Stepper_Choice& choice, Sweep_Engine& engine,
                     std::ostream& out, std::ostream& err);

// follicle-sweep: Run_Engine_Sweep in this process. The stepper, if given,
// replaces the one the options choose (for tests).
int Run_Sweep_Tool(const Sweep_Options& options, std::ostream& out, std::ostream& err, Stepper replacement = nullptr);

} // namespace follicle
