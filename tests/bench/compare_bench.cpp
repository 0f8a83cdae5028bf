// The comparison's cost against the number of collected blocks: 100,000
// and 1,000,000 blocks in 1,000 version groups. The comparison makes one
// pass over the list whatever the number of groups, so ten times the blocks
// should cost ten times the time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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

// Both sizes in every iteration, one right after the other, so that both
// meet the machine in the same state: each list out of the processor's
// cache, since the other one has just pushed it out. (Run alone, as above,
// the 100,000 nodes of 48 bytes stay in the cache from one iteration to the
// next while 1,000,000 cannot, which tells of the cache, not of the
// comparison.) The counter many_per_few is the median over the iterations
// of the time for 1,000,000 blocks over the time for 100,000: linear growth
// gives 10, and up to 11 counts as linear.
void compare_growth_tenfold(benchmark::State &state)
{
    using Clock = std::chrono::steady_clock;
    InfoList *few = synthetic_list(FEW);
    InfoList *many = synthetic_list(MANY);
    if (!few || !many) {
        state.SkipWithError("out of memory while building the lists");
        return;
    }
    RunSettings settings;
    settings.quiet = true;
    std::vector<double> ratios;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(compare_versions(&settings, 2, few, 0));
        const Clock::time_point middle = Clock::now();
        benchmark::DoNotOptimize(compare_versions(&settings, 2, many, 0));
        const Clock::time_point stop = Clock::now();
        ratios.push_back(std::chrono::duration<double>(stop - middle).count() /
                         std::chrono::duration<double>(middle - start).count());
    }
    std::sort(ratios.begin(), ratios.end());
    const size_t n = ratios.size();
    state.counters["many_per_few"] = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
}

BENCHMARK(compare_growth_tenfold)->Iterations(15)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
