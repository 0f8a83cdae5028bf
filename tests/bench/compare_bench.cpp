// The comparison's cost against the number of collected blocks: 100,000
// and 1,000,000 blocks in 1,000 version groups. The comparison makes one
// pass over the list whatever the number of groups, so ten times the blocks
// should cost ten times the time; the ratio of the two is printed at the
// end, next to the most that still counts as linear (11).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "tests/support/block_writer.h"

namespace {

constexpr int GROUPS = 1000;
constexpr int64_t FEW = 100000;
constexpr int64_t MANY = 1000000;

// A list of count blocks, group by group in turn; within a group every
// tenth block carries another revision, so that each group has differences
// to find. Built once per size and kept: building takes longer than a
// comparison.
InfoList *synthetic_list(int64_t count)
{
    static InfoList lists[2];
    InfoList *list = &lists[count == FEW ? 0 : 1];
    if (list->head)
        return list;
    VersionInfoBlock same = sample_block();
    VersionInfoBlock other = sample_block();
    set_block_field(&other, "revision", "128639");
    for (int64_t i = 0; i < count; i++) {
        VersionInfoBlock *b = (i / GROUPS) % 10 == 9 ? &other : &same;
        b->version_group = static_cast<uint32_t>(i % GROUPS);
        if (info_list_append(list, b, "synthetic") != 0)
            return nullptr;
    }
    return list;
}

void compare_blocks(benchmark::State &state)
{
    const int64_t count = state.range(0);
    InfoList *list = synthetic_list(count);
    if (!list) {
        state.SkipWithError("out of memory while building the list");
        return;
    }
    RunSettings settings;
    settings.quiet = true;
    for (auto _ : state) {
        int status = compare_versions(&settings, 2, list, 0);
        benchmark::DoNotOptimize(status);
        if (status != 1) {
            state.SkipWithError("the differences were not found");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(compare_blocks)->Arg(FEW)->Arg(MANY)->Unit(benchmark::kMillisecond);

// Prints the runs as usual and keeps each one's time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::vector<std::pair<std::string, double>> times;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs)
            times.emplace_back(r.benchmark_name(), r.GetAdjustedRealTime());
    }
};

double time_of(const RatioReporter &r, const std::string &name)
{
    for (const auto &t : r.times)
        if (t.first == name)
            return t.second;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double few = time_of(reporter, "compare_blocks/" + std::to_string(FEW));
    double many = time_of(reporter, "compare_blocks/" + std::to_string(MANY));
    if (few > 0 && many > 0)
        printf("1,000,000 blocks / 100,000 blocks, 1,000 groups: %.2fx the time (linear: at most 11x)\n", many / few);
    benchmark::Shutdown();
    return 0;
}
