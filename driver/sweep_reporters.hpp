// The reporters of follicle-sweep: the console table, the CSV rows and the
// JSON document, all from one table of columns.
#pragma once

#include <string>
#include <vector>

#include "driver/machine_context.hpp"
#include "driver/sweep_options.hpp"
#include "driver/sweep_runner.hpp"

namespace follicle {

// What the run was and where: everything that the console's header and the
// JSON's context report.
struct Run_Context {
    std::string program = "follicle-sweep", version, commit, date, cpu, compiler, flags;
    std::string stepper, path;
    int cpus = 1, lanes = 1, block = 1;
    int threads_requested = 1;  // for --scaling the largest count
    std::vector<int> thread_counts;  // the counts a scaling run visits
    Thread_Binding binding;
    Load_Average load_start, load_end;
    bool load_end_known = false;
    Sweep_Options options;
};

// A row as it is reported: the size's result and what is derived from it.
struct Report_Row {
    Size_Result result;
    double speedup = 0, efficiency = 0, ceiling_speedup = 0;  // scaling runs
};

// Derives the scaling figures of r from the one-thread total.
Report_Row Make_Report_Row(const Size_Result& r, double one_thread_ms);

std::string Console_Header(const Run_Context& context);
std::string Console_Line(const Report_Row& row, bool scaling);
std::string Csv_Header(bool scaling);
std::string Csv_Line(const Report_Row& row, bool scaling);

// The JSON document of a run, built as rows arrive. Dump() is valid JSON at
// any time.
class Json_Report {
public:
    explicit Json_Report(const Run_Context& context);
    ~Json_Report();
    void Add(const Report_Row& row);
    void Finish(const Run_Context& context);  // the load at the end
    std::string Dump() const;

private:
    struct Document;
    Document* document_;
};

} // namespace follicle
