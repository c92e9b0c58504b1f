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

std::string Format(double x, int precision) {
    std::ostringstream s;
    if (precision < 0) {
        s << std::scientific << std::setprecision(-precision) << x;
    } else {
        s << std::fixed << std::setprecision(precision) << x;
    }
    return s.str();
}

// One column of the console table and the CSV; the JSON rows carry every
// column of their kind of run, under the CSV's names.
struct Column {
    const char* name;   // CSV and JSON
    const char* title;  // console
    int width;
    int precision;      // console: digits after the point; negative: scientific with -precision digits
    int csv_precision;  // CSV: digits after the point
    double (*value)(const Report_Row&);
    std::string (*text)(const Report_Row&) = nullptr;  // instead of value: the same text everywhere
};

double Digest_Placeholder(const Report_Row&) {
    return 0;
}
std::string Row_Digest(const Report_Row& r) {
    return Digest_Text(r.result.digest);
}
const Column Digest_Column = {"digest", "digest", 20, 0, 0, Digest_Placeholder, Row_Digest};

const Column Size_Columns[] = {
    {"N", "N", 11, 0, 0, [](const Report_Row& r) { return static_cast<double>(r.result.N); }},
    {"threads", "threads", 8, 0, 0, [](const Report_Row& r) { return static_cast<double>(r.result.threads); }},
    {"total_ms", "total ms", 14, 6, 6, [](const Report_Row& r) { return r.result.total_ms; }},
    {"min_call_ms", "min ms/call", 14, 6, 6, [](const Report_Row& r) { return r.result.min_ms; }},
    {"median_call_ms", "median ms/call", 16, 6, 6, [](const Report_Row& r) { return r.result.median_ms; }},
    {"ns_per_follicle_step", "ns/follicle-step", 18, 4, 4, [](const Report_Row& r) { return r.result.ns_per_follicle_step; }},
    {"follicle_steps_per_s", "follicle-steps/s", 18, -4, 0, [](const Report_Row& r) { return r.result.follicle_steps_per_s; }},
    Digest_Column,
};

const Column Scaling_Columns[] = {
    {"threads", "threads", 8, 0, 0, [](const Report_Row& r) { return static_cast<double>(r.result.threads); }},
    {"N", "N", 11, 0, 0, [](const Report_Row& r) { return static_cast<double>(r.result.N); }},
    {"total_ms", "total ms", 12, 3, 6, [](const Report_Row& r) { return r.result.total_ms; }},
    {"speedup", "speed-up", 10, 2, 4, [](const Report_Row& r) { return r.speedup; }},
    {"efficiency", "efficiency", 12, 3, 4, [](const Report_Row& r) { return r.efficiency; }},
    {"ceiling_follicle_steps_per_s", "ceiling f-steps/s", 19, -3, 0, [](const Report_Row& r) { return r.ceiling.rate; }},
    {"ceiling_speedup", "ceiling speed-up", 18, 2, 4, [](const Report_Row& r) { return r.ceiling_speedup; }},
    {"share_of_ceiling", "of ceiling", 12, 3, 4, [](const Report_Row& r) { return r.share_of_ceiling; }},
    {"pinned_ceiling_speedup", "pinned ceiling", 16, 2, 4, [](const Report_Row& r) { return r.pinned_ceiling_speedup; },
     [](const Report_Row& r) { return r.ceiling.pinned_rate > 0 ? Format(r.pinned_ceiling_speedup, 4) : std::string("-"); }},
    {"steal_percent", "steal %", 9, 2, 2, [](const Report_Row& r) { return 100 * r.ceiling.steal; },
     [](const Report_Row& r) { return r.ceiling.steal >= 0 ? Format(100 * r.ceiling.steal, 2) : std::string("-"); }},
    {"load", "load", 8, 2, 2, [](const Report_Row& r) { return r.ceiling.load; },
     [](const Report_Row& r) { return r.ceiling.load >= 0 ? Format(r.ceiling.load, 2) : std::string("-"); }},
    Digest_Column,
};

// The job's speed over its throughput ceiling, both in follicle-steps per second.
double Rank_Share_Of_Ceiling(const Report_Row& r) {
    return r.result.ceiling_rate > 0 ? r.result.follicle_steps_per_s / r.result.ceiling_rate : 0;
}

// The slowest rank's own sum of its calls' times, without the waits: the
// slowest-rank bound within the timed calls themselves, which no job of
// synchronised calls beats (the sum of every call's slowest is at least the
// slowest sum), measured on the same CPUs at the same moments as they ran.
double Rank_Bound_Ms(const Size_Result& r) {
    return r.rank_total_ms.empty() ? 0 : *std::max_element(r.rank_total_ms.begin(), r.rank_total_ms.end());
}

// An MPI job's sizes: the time of a call is the slowest rank's, beside the
// fastest and the mean rank's, so that imbalance shows; with --bound, the
// slowest-rank bound and the throughput ceiling of the same ranks.
const Column Rank_Columns[] = {
    {"N", "N", 11, 0, 0, [](const Report_Row& r) { return static_cast<double>(r.result.N); }},
    {"ranks", "ranks", 6, 0, 0, [](const Report_Row& r) { return static_cast<double>(r.result.ranks); }},
    {"threads", "threads", 8, 0, 0, [](const Report_Row& r) { return static_cast<double>(r.result.threads); }},
    {"largest_slice", "largest slice", 14, 0, 0, [](const Report_Row& r) {
         return r.result.slices.empty() ? 0.0
                                        : static_cast<double>(*std::max_element(r.result.slices.begin(), r.result.slices.end()));
     }},
    {"total_ms", "total ms", 13, 3, 6, [](const Report_Row& r) { return r.result.total_ms; }},
    {"fastest_rank_ms", "fastest rank", 13, 3, 6, [](const Report_Row& r) { return r.result.fastest_total_ms; }},
    {"mean_rank_ms", "mean rank", 13, 3, 6, [](const Report_Row& r) { return r.result.mean_total_ms; }},
    {"rank_bound_ms", "rank bound", 13, 3, 6, [](const Report_Row& r) { return Rank_Bound_Ms(r.result); }},
    {"min_call_ms", "min ms/call", 13, 4, 6, [](const Report_Row& r) { return r.result.min_ms; }},
    {"median_call_ms", "median ms/call", 15, 4, 6, [](const Report_Row& r) { return r.result.median_ms; }},
    {"sync_us", "sync us", 10, 1, 2, [](const Report_Row& r) { return r.result.sync_us; }},
    {"ns_per_follicle_step", "ns/follicle-step", 18, 4, 4, [](const Report_Row& r) { return r.result.ns_per_follicle_step; }},
    {"follicle_steps_per_s", "follicle-steps/s", 18, -4, 0, [](const Report_Row& r) { return r.result.follicle_steps_per_s; }},
    {"bound_ms", "bound ms", 12, 3, 6, [](const Report_Row& r) { return r.result.bound_ms; },
     [](const Report_Row& r) { return r.result.bound_ms > 0 ? Format(r.result.bound_ms, 3) : std::string("-"); }},
    {"ceiling_follicle_steps_per_s", "ceiling f-steps/s", 19, -3, 0, [](const Report_Row& r) { return r.result.ceiling_rate; },
     [](const Report_Row& r) { return r.result.ceiling_rate > 0 ? Format(r.result.ceiling_rate, 0) : std::string("-"); }},
    {"share_of_ceiling", "of ceiling", 12, 3, 4, Rank_Share_Of_Ceiling,
     [](const Report_Row& r) {
         return r.result.ceiling_rate > 0 ? Format(Rank_Share_Of_Ceiling(r), 4) : std::string("-");
     }},
    {"steal_percent", "steal %", 9, 2, 2, [](const Report_Row& r) { return 100 * r.result.ceiling_steal; },
     [](const Report_Row& r) {
         return r.result.ceiling_steal >= 0 ? Format(100 * r.result.ceiling_steal, 2) : std::string("-");
     }},
    Digest_Column,
};

template <std::size_t K>
constexpr std::size_t Count(const Column (&)[K]) {
    return K;
}

struct Columns {
    const Column* begin_;
    std::size_t size_;
    const Column* begin() const { return begin_; }
    const Column* end() const { return begin_ + size_; }
};

Columns Columns_Of(Table table) {
    switch (table) {
    case Table::Scaling:
        return {Scaling_Columns, Count(Scaling_Columns)};
    case Table::Ranks:
        return {Rank_Columns, Count(Rank_Columns)};
    case Table::Sizes:
        break;
    }
    return {Size_Columns, Count(Size_Columns)};
}

const char* Valid_Text(const Size_Result& r) {
    return !r.validated ? "-" : r.valid ? "yes" : "NO";
}


std::string Load_Text(const Load_Average& l) {
    if (l.one < 0) {
        return "unknown";
    }
    return Format(l.one, 2) + " " + Format(l.five, 2) + " " + Format(l.fifteen, 2);
}

nlohmann::ordered_json Load_Json(const Load_Average& l) {
    if (l.one < 0) {
        return nullptr;
    }
    // the kernel keeps them to about two decimals
    const auto round = [](double x) { return std::round(x * 100) / 100; };
    return {{"1min", round(l.one)}, {"5min", round(l.five)}, {"15min", round(l.fifteen)}};
}

} // namespace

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
    out << c.program << " " << c.version << (c.commit.empty() ? "" : " (" + c.commit + ")") << ", " << c.date
        << "\n"
        << "  cpu:       " << c.cpu << ", " << c.cpus << " usable" << (c.job.mpi ? " by rank 0" : "") << "\n"
        << "  load:      " << Load_Text(c.load_start) << " (1, 5, 15 minutes) at the start\n";
    if (c.job.mpi) {
        out << "  ranks:     " << c.job.ranks.size() << ", " << c.job.scale << " scaling ("
            << (c.job.scale == "weak" ? "sizes per rank" : "sizes split in whole blocks by " + c.job.balance)
            << "), on";
        std::vector<std::string> hosts;
        for (const Rank_Context& r : c.job.ranks) {
            if (std::find(hosts.begin(), hosts.end(), r.host) == hosts.end()) {
                hosts.push_back(r.host);
            }
        }
        for (std::size_t k = 0; k < hosts.size(); ++k) {
            out << (k == 0 ? " " : ", ") << hosts[k];
        }
        out << "; " << c.job.library.substr(0, c.job.library.find_first_of(",\n")) << ", MPI " << c.job.standard
            << "\n";
    }
    out << "  stepper:   " << c.stepper << ", path " << c.path << " (" << c.lanes << " lanes, " << c.block
        << " follicles per block), " << (o.scaling ? "threads 1 to " : "threads ") << c.threads_requested
        << (c.job.mpi ? " per rank" : "");
    if (!c.thread_binding.empty()) {
        out << ", bound to CPUs: " << c.thread_binding;
    }
    out << "\n";
    if (o.scaling) {
        out << "  ceiling:   threads on private slices at once, each over its time inside the stepper, for at least "
            << Format(c.ceiling_window_s, 2) << " s and " << o.repeats << " calls each"
            << (c.ceiling_pinned ? "; and pinned, one thread per CPU" : "; no pinned ceiling (threads may not be pinned here)")
            << "\n";
        if (o.rounds > 1) {
            out << "  rounds:    " << o.rounds
                << " at each thread count, the stepper and the ceiling in turn first; each row is the round of the "
                   "median share of the ceiling, its steal the largest of the rounds\n";
        }
    }
    out
        << "  calls:     " << o.repeats << " timed per size after one untimed warm-up call, steps " << o.steps
        << " (" << o.steps - 1 << " steps of 1/" << o.steps << ")"
        << (c.job.mpi ? "; each timed call between a barrier and a reduction, its time the slowest rank's" : "")
        << "\n"
        << "  seed:      " << (o.seeded ? std::to_string(o.seed) + " (the same population on every machine and split)"
                                    : std::string("none (random diameters)"))
        << "\n"
        << "  built by:  " << c.compiler << ", " << c.flags << "\n"
        << "  validated: " << (o.validate ? "yes, against the plain stepper" : "no (--no-validate)") << "\n\n";
    for (const Column& col : Columns_Of(Table_Of(c))) {
        out << std::setw(col.width) << col.title;
    }
    out << std::setw(7) << "valid" << '\n';
    return out.str();
}

std::string Console_Line(const Report_Row& row, Table table) {
    std::ostringstream out;
    for (const Column& col : Columns_Of(table)) {
        out << std::setw(col.width) << (col.text != nullptr ? col.text(row) : Format(col.value(row), col.precision));
    }
    out << std::setw(7) << Valid_Text(row.result) << '\n';
    return out.str();
}

std::string Csv_Header(Table table) {
    std::string header;
    for (const Column& col : Columns_Of(table)) {
        header += std::string(col.name) + ",";
    }
    return header + "valid\n";
}

std::string Csv_Line(const Report_Row& row, Table table) {
    std::string line;
    for (const Column& col : Columns_Of(table)) {
        line += (col.text != nullptr ? col.text(row) : Format(col.value(row), col.csv_precision)) + ",";
    }
    return line + Valid_Text(row.result) + "\n";
}

struct Json_Report::Document {
    nlohmann::ordered_json json;
    Table table = Table::Sizes;
};

namespace {

nlohmann::ordered_json Rank_Json(const Job_Context& job) {
    nlohmann::ordered_json ranks = nlohmann::ordered_json::array();
    for (std::size_t r = 0; r < job.ranks.size(); ++r) {
        const Rank_Context& k = job.ranks[r];
        ranks.push_back({{"rank", r},
                         {"host", k.host},
                         {"cpus_usable", k.cpus},
                         {"peak_rss_start_kb", k.peak_rss_start_kb},
                         {"peak_rss_end_kb", k.peak_rss_end_kb > 0 ? nlohmann::ordered_json(k.peak_rss_end_kb)
                                                                   : nlohmann::ordered_json(nullptr)}});
    }
    return ranks;
}

} // namespace

Json_Report::Json_Report(const Run_Context& c) : document_(new Document) {
    const Sweep_Options& o = c.options;
    nlohmann::ordered_json context = {
        {"program", c.program},
        {"version", c.version},
        {"commit", c.commit.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(c.commit)},
        {"date", c.date},
        {"cpu_model", c.cpu},
        {"cpus_usable", c.cpus},
        {"load_average_start", Load_Json(c.load_start)},
        {"load_average_end", nullptr},
        {"stepper", c.stepper},
        {"vector_path", c.path},
        {"vector_lanes", c.lanes},
        {"block_follicles", c.block},
        {"threads_requested", c.threads_requested},
        {"thread_binding", c.thread_binding.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(c.thread_binding)},
        {"compiler", c.compiler},
        {"flags", c.flags},
        {"repeats", o.repeats},
        {"warm_up_calls", 1},
        {"steps", o.steps},
        {"validated", o.validate},
        {"scaling", o.scaling},
        {"seed", o.seeded ? nlohmann::ordered_json(o.seed) : nlohmann::ordered_json(nullptr)},
    };
    if (c.job.mpi) {
        context["mpi_library"] = c.job.library;
        context["mpi_standard"] = c.job.standard;
        context["ranks"] = c.job.ranks.size();
        context["threads_per_rank"] = c.threads_requested;
        context["scale"] = c.job.scale;
        context["balance"] = c.job.scale == "weak" ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(c.job.balance);
        context["bound"] = c.job.bound;
        context["rank_details"] = Rank_Json(c.job);
    }
    document_->table = Table_Of(c);
    if (o.scaling) {
        context["thread_counts"] = c.thread_counts;
        context["ceiling"] = {{"window_s", c.ceiling_window_s},
                              {"least_calls", o.repeats},
                              {"pinned", c.ceiling_pinned},
                              {"rounds", o.rounds}};
        context["sizes"] = {{"first", o.last}, {"last", o.last}, {"step", o.increment}};
    } else {
        context["sizes"] = {{"first", o.first}, {"last", o.last}, {"step", o.increment}};
    }
    document_->json = {{"context", std::move(context)}, {"rows", nlohmann::ordered_json::array()}};
}

Json_Report::~Json_Report() {
    delete document_;
}

void Json_Report::Add(const Report_Row& row) {
    const Size_Result& r = row.result;
    nlohmann::ordered_json j = {{"N", r.N}};
    if (document_->table == Table::Ranks) {
        j["ranks"] = r.ranks;
        j["slices"] = r.slices;
        j["final_slices"] = r.final_slices;
        j["moved_follicles"] = r.moved_follicles;
    }
    j["threads"] = r.threads;
    j["threads_requested"] = r.threads_requested;
    j["total_ms"] = r.total_ms;
    if (document_->table == Table::Ranks) {
        j["fastest_rank_ms"] = r.fastest_total_ms;
        j["mean_rank_ms"] = r.mean_total_ms;
        j["rank_ms"] = r.rank_total_ms;
        j["rank_bound_ms"] = Rank_Bound_Ms(r);
    }
    j["min_call_ms"] = r.min_ms;
    j["median_call_ms"] = r.median_ms;
    j["ns_per_follicle_step"] = r.ns_per_follicle_step;
    j["follicle_steps_per_s"] = r.follicle_steps_per_s;
    if (document_->table == Table::Scaling) {
        j["speedup"] = row.speedup;
        j["efficiency"] = row.efficiency;
        const auto known = [](double x, bool is) { return is ? nlohmann::ordered_json(x) : nlohmann::ordered_json(nullptr); };
        j["ceiling_follicle_steps_per_s"] = row.ceiling.rate;
        j["ceiling_thread_follicle_steps_per_s"] = row.ceiling.thread_rates;
        j["ceiling_speedup"] = row.ceiling_speedup;
        j["share_of_ceiling"] = row.share_of_ceiling;
        if (!row.ceiling.round_shares.empty()) {
            j["share_of_ceiling_rounds"] = row.ceiling.round_shares;
        }
        j["pinned_ceiling_follicle_steps_per_s"] = known(row.ceiling.pinned_rate, row.ceiling.pinned_rate > 0);
        j["pinned_ceiling_speedup"] = known(row.pinned_ceiling_speedup, row.ceiling.pinned_rate > 0);
        j["steal_percent"] = known(100 * row.ceiling.steal, row.ceiling.steal >= 0);
        j["load"] = known(row.ceiling.load, row.ceiling.load >= 0);
    }
    if (document_->table == Table::Ranks) {
        j["sync_us"] = r.sync_us;
        j["bound_ms"] = r.bound_ms > 0 ? nlohmann::ordered_json(r.bound_ms) : nlohmann::ordered_json(nullptr);
        const bool ceiling = r.ceiling_rate > 0;
        j["ceiling_follicle_steps_per_s"] = ceiling ? nlohmann::ordered_json(r.ceiling_rate) : nlohmann::ordered_json(nullptr);
        j["ceiling_rank_follicle_steps_per_s"] =
            ceiling ? nlohmann::ordered_json(r.ceiling_rank_rates) : nlohmann::ordered_json(nullptr);
        j["share_of_ceiling"] = ceiling ? nlohmann::ordered_json(Rank_Share_Of_Ceiling(row)) : nlohmann::ordered_json(nullptr);
        j["steal_percent"] =
            r.ceiling_steal >= 0 ? nlohmann::ordered_json(100 * r.ceiling_steal) : nlohmann::ordered_json(nullptr);
    }
    j["digest"] = Digest_Text(r.digest);
    j["valid"] = r.validated ? nlohmann::ordered_json(r.valid) : nlohmann::ordered_json(nullptr);
    document_->json["rows"].push_back(std::move(j));
}

void Json_Report::Finish(const Run_Context& c) {
    document_->json["context"]["load_average_end"] = Load_Json(c.load_end);
    if (c.job.mpi) {
        document_->json["context"]["rank_details"] = Rank_Json(c.job);
    }
}

std::string Json_Report::Dump() const {
    // invalid UTF-8 (a CPU name, a path) is replaced rather than thrown
    return document_->json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

} // namespace follicle
