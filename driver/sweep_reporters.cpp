#include "driver/sweep_reporters.hpp"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <sstream>

#include <nlohmann/json.hpp>

namespace follicle {

namespace {

// The stepper's name, as the console, the JSON and benchmark names give it.
const char* Stepper_Name(const Sweep_Options& o) {
    return o.euler ? "euler" : "rk4";
}

// precision < 0: scientific with -precision digits
std::string Format(double x, int precision) {
    std::ostringstream s;
    s << (precision < 0 ? std::scientific : std::fixed) << std::setprecision(std::abs(precision)) << x;
    return s.str();
}

using Json = nlohmann::ordered_json;

template <class T>
Json Known(const T& x, bool known) {
    return known ? Json(x) : Json();
}

// One fact of a row, as every report shows it: its name in the CSV and the
// JSON, its title on the console with its unit ("" for a fact that only
// the JSON has), the digits after the point that the CSV gives a number,
// and its value. An unknown value is null: "-" on the console and in the
// CSV, null in the JSON (or no key at all, for a fact of some runs only).
struct Field {
    const char* key;
    const char* title;
    int digits;
    Json (*value)(const Report_Row&);
    bool omitted_when_unknown = false;
};

// A field as a column of the console and the CSV: its console width and
// digits (negative: scientific with that many).
struct Column {
    const Field& field;
    int width;
    int precision;
};

// The columns of a kind of run in the console's and the CSV's order, and
// the fields of its JSON rows (a superset) in theirs.
struct Layout {
    std::vector<Column> columns;
    std::vector<const Field*> json;
};

// The text of a value in the console or the CSV.
std::string Cell(const Json& v, int precision) {
    if (v.is_null() || v.is_boolean()) {
        return v.is_null() ? "-" : v.get<bool>() ? "yes" : "NO";
    }
    return v.is_string() ? v.get<std::string>() : Format(v.get<double>(), precision);
}

// The largest element of v; 0 when it is empty.
template <class T>
Json Largest(const std::vector<T>& v) {
    return Json(v.empty() ? T{} : *std::max_element(v.begin(), v.end()));
}

using Row = const Report_Row&;

// A member of the row's result as it is.
template <auto Member>
Json Result(Row r) {
    return Json(r.result.*Member);
}

// every run's
const Field N_Field{"N", "N", 0, Result<&Size_Result::N>};
const Field Threads{"threads", "threads", 0, Result<&Size_Result::threads>};
const Field Threads_Requested{"threads_requested", "", 0, Result<&Size_Result::threads_requested>};
const Field Total{"total_ms", "total ms", 6, Result<&Size_Result::total_ms>};
const Field Min_Call{"min_call_ms", "min ms/call", 6, Result<&Size_Result::min_ms>};
const Field Median_Call{"median_call_ms", "median ms/call", 6, Result<&Size_Result::median_ms>};
const Field Ns_Per_Step{"ns_per_follicle_step", "ns/follicle-step", 4, Result<&Size_Result::ns_per_follicle_step>};
const Field Steps_Per_S{"follicle_steps_per_s", "follicle-steps/s", 0, Result<&Size_Result::follicle_steps_per_s>};
const Field Digest{"digest", "digest", 0, [](Row r) { return Json(Digest_Text(r.result.digest)); }};
const Field Valid{"valid", "valid", 0, [](Row r) { return r.result.validated ? Json(r.result.valid) : Json(); }};
const Field Subnormal{"subnormal_share", "", 0, [](Row r) { return Json(Subnormal_Share(r.result)); }};
const Field Calls{"call_ms", "", 0, Result<&Size_Result::call_ms>};

// a scaling run's: against the one-thread row and the machine's ceiling
const Field Speedup{"speedup", "speed-up", 4, [](Row r) { return Json(r.speedup); }};
const Field Efficiency{"efficiency", "efficiency", 4, [](Row r) { return Json(r.efficiency); }};
const Field Ceiling{"ceiling_follicle_steps_per_s", "ceiling f-steps/s", 0, [](Row r) { return Json(r.ceiling.rate); }};
const Field Ceiling_Threads{"ceiling_thread_follicle_steps_per_s", "", 0,
                            [](Row r) { return Json(r.ceiling.thread_rates); }};
const Field Ceiling_Speedup{"ceiling_speedup", "ceiling speed-up", 4, [](Row r) { return Json(r.ceiling_speedup); }};
const Field Share{"share_of_ceiling", "of ceiling", 4, [](Row r) { return Json(r.share_of_ceiling); }};
const Field Round_Shares{"share_of_ceiling_rounds", "", 0, [](Row r) {
    return r.ceiling.round_shares.empty() ? Json() : Json(r.ceiling.round_shares);
}, true};
const Field Pinned_Ceiling{"pinned_ceiling_follicle_steps_per_s", "", 0,
                           [](Row r) { return Known(r.ceiling.pinned_rate, r.ceiling.pinned_rate > 0); }};
const Field Pinned_Speedup{"pinned_ceiling_speedup", "pinned ceiling", 4,
                           [](Row r) { return Known(r.pinned_ceiling_speedup, r.ceiling.pinned_rate > 0); }};
const Field Steal{"steal_percent", "steal %", 2,
                  [](Row r) { return Known(100 * r.ceiling.steal, r.ceiling.steal >= 0); }};
const Field Load{"load", "load", 2, [](Row r) { return Known(r.ceiling.load, r.ceiling.load >= 0); }};

// An MPI job's: the time of a call is the slowest rank's, beside the
// fastest and the mean rank's, so that imbalance shows; with --bound, the
// slowest-rank bound and the throughput ceiling of the same ranks.
const Field Ranks{"ranks", "ranks", 0, Result<&Size_Result::ranks>};
const Field Slices{"slices", "", 0, Result<&Size_Result::slices>};
// the slices never move during a size: the final ones are the first ones
const Field Final_Slices{"final_slices", "", 0, Result<&Size_Result::slices>};
const Field Moved{"moved_follicles", "", 0, [](Row) { return Json(0); }};
const Field Largest_Slice{"largest_slice", "largest slice", 0, [](Row r) { return Largest(r.result.slices); }};
const Field Fastest_Rank{"fastest_rank_ms", "fastest rank", 6, Result<&Size_Result::fastest_total_ms>};
const Field Mean_Rank{"mean_rank_ms", "mean rank", 6, Result<&Size_Result::mean_total_ms>};
const Field Rank_Totals{"rank_ms", "", 0, Result<&Size_Result::rank_total_ms>};
// The slowest rank's own sum of its calls' times, without the waits: the
// slowest-rank bound within the timed calls themselves, which no job of
// synchronised calls beats (the sum of every call's slowest is at least the
// slowest sum), measured on the same CPUs at the same moments as they ran.
const Field Rank_Bound{"rank_bound_ms", "rank bound", 6, [](Row r) { return Largest(r.result.rank_total_ms); }};
const Field Sync{"sync_us", "sync us", 2, Result<&Size_Result::sync_us>};
const Field Bound{"bound_ms", "bound ms", 3, [](Row r) { return Known(r.result.bound_ms, r.result.bound_ms > 0); }};
const Field Rank_Ceiling{"ceiling_follicle_steps_per_s", "ceiling f-steps/s", 0,
                         [](Row r) { return Known(r.result.ceiling_rate, r.result.ceiling_rate > 0); }};
const Field Rank_Ceiling_Parts{"ceiling_rank_follicle_steps_per_s", "", 0, [](Row r) {
    return r.result.ceiling_rate > 0 ? Json(r.result.ceiling_rank_rates) : Json();
}};
// the job's speed over its throughput ceiling, both in follicle-steps per second
const Field Rank_Share{"share_of_ceiling", "of ceiling", 4, [](Row r) {
    const double c = r.result.ceiling_rate;
    return Known(c > 0 ? r.result.follicle_steps_per_s / c : 0, c > 0);
}};
const Field Rank_Steal{"steal_percent", "steal %", 2,
                       [](Row r) { return Known(100 * r.result.ceiling_steal, r.result.ceiling_steal >= 0); }};

const Layout& Layout_Of(Table table) {
    static const Layout sizes{
        {{N_Field, 11, 0}, {Threads, 8, 0}, {Total, 14, 6}, {Min_Call, 14, 6}, {Median_Call, 16, 6},
         {Ns_Per_Step, 18, 4}, {Steps_Per_S, 18, -4}, {Digest, 20, 0}, {Valid, 7, 0}},
        {&N_Field, &Threads, &Threads_Requested, &Total, &Min_Call, &Median_Call, &Ns_Per_Step, &Steps_Per_S, &Digest,
         &Valid, &Subnormal, &Calls}};
    static const Layout scaling{
        {{Threads, 8, 0}, {N_Field, 11, 0}, {Total, 12, 3}, {Speedup, 10, 2}, {Efficiency, 12, 3}, {Ceiling, 19, -3},
         {Ceiling_Speedup, 18, 2}, {Share, 12, 3}, {Pinned_Speedup, 16, 4}, {Steal, 9, 2}, {Load, 8, 2},
         {Digest, 20, 0}, {Valid, 7, 0}},
        {&N_Field, &Threads, &Threads_Requested, &Total, &Min_Call, &Median_Call, &Ns_Per_Step, &Steps_Per_S,
         &Speedup, &Efficiency, &Ceiling, &Ceiling_Threads, &Ceiling_Speedup, &Share, &Round_Shares, &Pinned_Ceiling,
         &Pinned_Speedup, &Steal, &Load, &Digest, &Valid, &Subnormal, &Calls}};
    static const Layout ranks{
        {{N_Field, 11, 0}, {Ranks, 6, 0}, {Threads, 8, 0}, {Largest_Slice, 14, 0}, {Total, 13, 3},
         {Fastest_Rank, 13, 3}, {Mean_Rank, 13, 3}, {Rank_Bound, 13, 3}, {Min_Call, 13, 4}, {Median_Call, 15, 4},
         {Sync, 10, 1}, {Ns_Per_Step, 18, 4}, {Steps_Per_S, 18, -4}, {Bound, 12, 3}, {Rank_Ceiling, 19, 0},
         {Rank_Share, 12, 4}, {Rank_Steal, 9, 2}, {Digest, 20, 0}, {Valid, 7, 0}},
        {&N_Field, &Ranks, &Slices, &Final_Slices, &Moved, &Threads, &Threads_Requested, &Total, &Fastest_Rank,
         &Mean_Rank, &Rank_Totals, &Rank_Bound, &Min_Call, &Median_Call, &Ns_Per_Step, &Steps_Per_S, &Sync, &Bound,
         &Rank_Ceiling, &Rank_Ceiling_Parts, &Rank_Share, &Rank_Steal, &Digest, &Valid,
         &Subnormal, &Calls}};
    return table == Table::Scaling ? scaling : table == Table::Ranks ? ranks : sizes;
}

std::string Load_Text(const Load_Average& l) {
    return l.one < 0 ? "unknown" : Format(l.one, 2) + " " + Format(l.five, 2) + " " + Format(l.fifteen, 2);
}

// the kernel keeps them to about two decimals
double Hundredths(double x) {
    return std::round(x * 100) / 100;
}

Json Load_Json(const Load_Average& l) {
    return Known(Json{{"1min", Hundredths(l.one)}, {"5min", Hundredths(l.five)}, {"15min", Hundredths(l.fifteen)}},
                 l.one >= 0);
}

// A table's columns, each as `cell` gives it: right-aligned in its width on
// the console, separated by commas in the CSV.
template <class Cell_Of>
std::string Line(Table table, bool csv, const Cell_Of& cell) {
    std::ostringstream out;
    const char* separator = "";
    for (const Column& col : Layout_Of(table).columns) {
        out << (csv ? separator : "") << std::setw(csv ? 0 : col.width) << cell(col);
        separator = ",";
    }
    out << '\n';
    return out.str();
}

Json Rank_Json(const Job_Context& job) {
    Json ranks = Json::array();
    for (std::size_t r = 0; r < job.ranks.size(); ++r) {
        const Rank_Context& k = job.ranks[r];
        ranks.push_back({{"rank", r}, {"host", k.host}, {"cpus_usable", k.cpus},
                         {"peak_rss_start_kb", k.peak_rss_start_kb},
                         {"peak_rss_end_kb", Known(k.peak_rss_end_kb, k.peak_rss_end_kb > 0)}});
    }
    return ranks;
}

// Google Benchmark's context, as far as this machine tells it (no caches),
// with this program's own keys after it; its date in Google Benchmark's form.
Json Gbench_Context(const Run_Context& c, const Json& own) {
    std::string date = c.date;
    if (!date.empty() && date.back() == 'Z') {
        date.replace(date.size() - 1, 1, "+00:00");
    }
    const Load_Average& l = c.load_start;
    Json context = {{"date", date}, {"host_name", c.host}, {"executable", c.executable},
                    {"num_cpus", c.online_cpus}, {"mhz_per_cpu", static_cast<int>(std::lround(c.mhz))},
                    {"cpu_scaling_enabled", c.cpu_scaling}, {"caches", Json::array()},
                    {"load_avg", l.one < 0 ? Json::array()
                                           : Json{Hundredths(l.one), Hundredths(l.five), Hundredths(l.fifteen)}},
#ifdef NDEBUG
                    {"library_build_type", "release"}};
#else
                    {"library_build_type", "debug"}};
#endif
    for (const auto& [key, value] : own.items()) {
        if (!context.contains(key)) {
            context[key] = value;
        }
    }
    return context;
}

} // namespace

double Subnormal_Share(const Size_Result& r) {
    return r.N > 0 ? static_cast<double>(r.subnormal_values) / (4.0 * static_cast<double>(r.N)) : 0;
}

Report_Row Make_Report_Row(const Size_Result& r, double one_thread_ms, const Ceiling_Figures& ceiling) {
    Report_Row row;
    row.result = r;
    row.speedup = r.total_ms > 0 ? one_thread_ms / r.total_ms : 0;
    row.efficiency = r.threads > 0 ? row.speedup / r.threads : 0;
    row.ceiling = ceiling;
    // the one-thread row's rate, from this row's rate and speed-up
    const double one_thread_rate = row.speedup > 0 ? r.follicle_steps_per_s / row.speedup : 0;
    if (one_thread_rate > 0) {
        row.ceiling_speedup = ceiling.rate / one_thread_rate;
        row.pinned_ceiling_speedup = ceiling.pinned_rate / one_thread_rate;
    }
    row.share_of_ceiling = ceiling.rate > 0 ? r.follicle_steps_per_s / ceiling.rate : 0;
    return row;
}

Table Table_Of(const Run_Context& c) {
    return c.job.mpi ? Table::Ranks : c.options.scaling ? Table::Scaling : Table::Sizes;
}

std::string Digest_Text(std::uint64_t digest) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016" PRIx64, digest);
    return text;
}

std::string Console_Header(const Run_Context& c) {
    const Sweep_Options& o = c.options;
    std::ostringstream out;
    out << c.program << " " << c.version << (c.commit.empty() ? "" : " (" + c.commit + ")") << ", " << c.date << "\n"
        << "  cpu:       " << c.cpu << ", " << c.cpus << " usable" << (c.job.mpi ? " by rank 0" : "") << "\n"
        << "  load:      " << Load_Text(c.load_start) << " (1, 5, 15 minutes) at the start\n";
    if (c.job.mpi) {
        out << "  ranks:     " << c.job.ranks.size() << ", " << c.job.scale << " scaling ("
            << (c.job.scale == "weak" ? "sizes per rank" : "sizes split in whole blocks by " + c.job.balance)
            << "), on";
        std::vector<std::string> hosts;  // each once, in the order of the ranks
        for (const Rank_Context& r : c.job.ranks) {
            if (std::find(hosts.begin(), hosts.end(), r.host) == hosts.end()) {
                out << (hosts.empty() ? " " : ", ") << r.host;
                hosts.push_back(r.host);
            }
        }
        out << "; " << c.job.library.substr(0, c.job.library.find_first_of(",\n")) << ", MPI " << c.job.standard
            << "\n";
    }
    const Stepper_Choice& s = c.choice;
    out << "  stepper:   " << Stepper_Name(o) << ", path " << s.path << " (" << s.lanes << " lanes, "
        << s.block << " follicles per block), " << (o.scaling ? "threads 1 to " : "threads ") << c.threads_requested
        << (c.job.mpi ? " per rank" : "") << (c.thread_binding.empty() ? "" : ", bound to CPUs: " + c.thread_binding)
        << "\n";
    if (o.scaling) {
        out << "  ceiling:   threads on private slices at once, each over its time inside the stepper, for at least "
            << Format(o.ceiling_window, 2) << " s and " << o.repeats << " calls each"
            << (c.ceiling_pinned ? "; and pinned, one thread per CPU" : "; no pinned ceiling (threads may not be pinned here)")
            << "\n";
        if (o.rounds > 1) {
            out << "  rounds:    " << o.rounds
                << " at each thread count, the stepper and the ceiling in turn first; each row is the round of the "
                   "median share of the ceiling, its steal the largest of the rounds\n";
        }
    }
    out << "  calls:     " << o.repeats << " timed per size after one untimed warm-up call, steps " << o.steps
        << " (" << o.steps - 1 << " steps of 1/" << o.steps << ")"
        << (c.job.mpi ? "; each timed call between a barrier and a reduction, its time the slowest rank's" : "") << "\n"
        << "  seed:      " << (o.seeded ? std::to_string(o.seed) + " (the same population on every machine and split)"
                                    : std::string("none (random diameters)")) << "\n"
        << "  built by:  " << c.compiler << ", " << c.flags << "\n"
        << "  validated: " << (o.validate ? "yes, against the plain stepper" : "no (--no-validate)") << "\n\n"
        << Line(Table_Of(c), false, [](const Column& col) { return col.field.title; });
    return out.str();
}

std::string Console_Line(const Report_Row& row, Table table) {
    return Line(table, false, [&](const Column& col) { return Cell(col.field.value(row), col.precision); });
}

std::string Csv_Header(Table table) {
    return Line(table, true, [](const Column& col) { return col.field.key; });
}

std::string Csv_Line(const Report_Row& row, Table table) {
    return Line(table, true, [&](const Column& col) { return Cell(col.field.value(row), col.field.digits); });
}

Json_Report::Json_Report(const Run_Context& c) : table_(Table_Of(c)) {
    const Sweep_Options& o = c.options;
    Json context = {
        {"schema_version", Schema_Version},
        {"program", c.program}, {"version", c.version}, {"commit", Known(c.commit, !c.commit.empty())},
        {"date", c.date}, {"cpu_model", c.cpu}, {"cpus_usable", c.cpus},
        {"load_average_start", Load_Json(c.load_start)}, {"load_average_end", nullptr},
        {"stepper", Stepper_Name(o)}, {"vector_path", c.choice.path}, {"vector_lanes", c.choice.lanes},
        {"block_follicles", c.choice.block},
        {"threads_requested", c.threads_requested},
        {"thread_binding", Known(c.thread_binding, !c.thread_binding.empty())},
        {"compiler", c.compiler}, {"flags", c.flags},
        {"repeats", o.repeats}, {"warm_up_calls", 1}, {"steps", o.steps},
        {"validated", o.validate}, {"scaling", o.scaling}, {"seed", Known(o.seed, o.seeded)},
    };
    if (c.job.mpi) {
        context.update(Json{{"mpi_library", c.job.library}, {"mpi_standard", c.job.standard},
                            {"ranks", c.job.ranks.size()}, {"threads_per_rank", c.threads_requested},
                            {"scale", c.job.scale}, {"balance", Known(c.job.balance, c.job.scale != "weak")},
                            {"bound", c.job.bound}, {"rank_details", Rank_Json(c.job)}});
    }
    if (o.scaling) {
        context["thread_counts"] = c.thread_counts;
        context["ceiling"] = {{"window_s", o.ceiling_window}, {"least_calls", o.repeats},
                              {"pinned", c.ceiling_pinned}, {"rounds", o.rounds}};
    }
    // a scaling run steps its largest size alone
    context["sizes"] = {{"first", o.scaling ? o.Largest_Size() : o.first}, {"last", o.last}, {"step", o.increment}};
    gbench_ = o.gbench_json;
    stepper_ = Stepper_Name(o);
    json_ = std::make_unique<Json>(gbench_ ? Json{{"context", Gbench_Context(c, context)},
                                                  {"benchmarks", Json::array()}}
                                           : Json{{"context", std::move(context)}, {"rows", Json::array()}});
}

Json_Report::~Json_Report() = default;

void Json_Report::Add(const Report_Row& row) {
    if (gbench_) {
        Add_Benchmark(row);
        return;
    }
    Json j = Json::object();
    for (const Field* field : Layout_Of(table_).json) {
        Json value = field->value(row);
        if (!value.is_null() || !field->omitted_when_unknown) {
            j[field->key] = std::move(value);
        }
    }
    (*json_)["rows"].push_back(std::move(j));
}

// A row as Google Benchmark writes a benchmark run K times: each call a
// repetition of one iteration, then the aggregates of the K, as its
// compare.py reads them. No CPU time is measured per call: cpu_time is the
// call's real time.
void Json_Report::Add_Benchmark(const Report_Row& row) {
    const Size_Result& r = row.result;
    const std::string name = stepper_ + "/N:" + std::to_string(r.N) +
                             (table_ == Table::Ranks ? "/ranks:" + std::to_string(r.ranks) : "") +
                             "/threads:" + std::to_string(r.threads);
    const std::vector<double>& calls = r.call_ms;
    const std::size_t K = calls.size();
    const auto entry = [&](const std::string& suffix, const char* run_type, const Json& which, std::size_t iterations,
                           double ms) {
        Json j{{"name", name + suffix}, {"family_index", families_}, {"per_family_instance_index", 0},
               {"run_name", name}, {"run_type", run_type}, {"repetitions", K}};
        j.update(which);
        j.update(Json{{"threads", r.threads}, {"iterations", iterations}, {"real_time", ms}, {"cpu_time", ms},
                      {"time_unit", "ms"}});
        return j;
    };
    Json& benchmarks = (*json_)["benchmarks"];
    for (std::size_t i = 0; i < K; ++i) {
        benchmarks.push_back(entry("", "iteration", {{"repetition_index", i}}, 1, calls[i]));
    }
    // Google Benchmark's aggregates of more than one repetition; its
    // standard deviation is the sample's, of K - 1 degrees of freedom
    if (K > 1) {
        double sum = 0, squares = 0;
        for (double ms : calls) {
            sum += ms;
        }
        const double mean = sum / static_cast<double>(K);
        for (double ms : calls) {
            squares += (ms - mean) * (ms - mean);
        }
        const double stddev = std::sqrt(squares / static_cast<double>(K - 1));
        for (const auto& [aggregate, ms] : {std::pair{"mean", mean}, {"median", r.median_ms}, {"stddev", stddev}}) {
            benchmarks.push_back(entry(std::string("_") + aggregate, "aggregate",
                                       {{"aggregate_name", aggregate}, {"aggregate_unit", "time"}}, K, ms));
        }
    }
    ++families_;
}

void Json_Report::Finish(const Run_Context& c) {
    (*json_)["context"]["load_average_end"] = Load_Json(c.load_end);
    if (c.job.mpi) {
        (*json_)["context"]["rank_details"] = Rank_Json(c.job);
    }
}

std::string Json_Report::Dump() const {
    // invalid UTF-8 (a CPU name, a path) is replaced rather than thrown
    return json_->dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

} // namespace follicle
