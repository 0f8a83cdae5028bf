// The comparison's cost against the number of collected blocks and against
// the choice of their version groups:
// - 100,000 and 1,000,000 blocks in 1,000 version groups. The comparison
//   makes one pass over the list with an index of the groups, so ten times
//   the blocks should cost ten times the time.
// - 131,072 blocks, each of a group of its own: numbered in sequence, and
//   numbered so that the index's hash of the number (the golden-ratio
//   constant, folded by a shift of 15) sends them all into a few
//   neighbouring slots of any index of up to 2^19 slots. Without its bound
//   on the probes, the index took over a hundred times as long on the
//   crafted numbers as on the sequential ones; past the bound the
//   comparison sorts the blocks by group instead, and no numbering may cost
//   much more than another.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "cli/cli_detail.h"
#include "tests/support/block_writer.h"

namespace {

constexpr int GROUPS = 1000;
constexpr int64_t FEW = 100000;
constexpr int64_t MANY = 1000000;
constexpr int64_t ONE_EACH = 131072;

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
        if (info_list_append(list, b) != 0)
            return nullptr;
    }
    return list;
}

// The inverse of an odd number modulo 2^32 (Newton's iteration: each step
// doubles the number of correct low bits, from the 3 that x itself gives).
uint32_t inverse_of_odd(uint32_t x)
{
    uint32_t inverse = x;
    for (int i = 0; i < 4; i++)
        inverse *= 2 - x * inverse;
    return inverse;
}

// The i-th group number chosen against the hash h = g * 0x9E3779B1,
// slot = (h ^ (h >> 15)) & mask: the folded value is i << 15, so every mask
// below 2^15 gives slot 0 and a mask of 2^19 - 1 only 16 slots. The fold is
// undone by h = x ^ (x >> 15) ^ (x >> 30), the product by the inverse.
uint32_t crafted_group(uint32_t i)
{
    const uint32_t folded = i << 15;
    const uint32_t h = folded ^ (folded >> 15) ^ (folded >> 30);
    return h * inverse_of_odd(0x9E3779B1u);
}

enum Numbering { SEQUENTIAL = 0, CRAFTED = 1 };

// ONE_EACH blocks of the same version, each of a group of its own, numbered
// as asked. Built once per numbering and kept.
InfoList *one_each_list(int numbering)
{
    static InfoList lists[2];
    InfoList *list = &lists[numbering];
    if (list->head)
        return list;
    VersionInfoBlock b = sample_block();
    for (int64_t i = 0; i < ONE_EACH; i++) {
        const uint32_t n = static_cast<uint32_t>(i);
        b.version_group = numbering == CRAFTED ? crafted_group(n) : n;
        if (info_list_append(list, &b) != 0)
            return nullptr;
    }
    return list;
}

// Times the comparison of list, of blocks blocks, in every iteration. It
// must end with the status expected (1: differences found, 0: none); the
// row fails with why when it does not.
void time_comparison(benchmark::State &state, InfoList *list, int64_t blocks, int expected, const char *why)
{
    if (!list) {
        state.SkipWithError("out of memory while building the list");
        return;
    }
    RunSettings settings;
    settings.quiet = true;
    for (auto _ : state) {
        int status = compare_versions(&settings, 2, list, 0);
        benchmark::DoNotOptimize(status);
        if (status != expected) {
            state.SkipWithError(why);
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * blocks);
}

void compare_blocks(benchmark::State &state)
{
    time_comparison(state, synthetic_list(state.range(0)), state.range(0), 1, "the differences were not found");
}

BENCHMARK(compare_blocks)->Arg(FEW)->Arg(MANY)->Unit(benchmark::kMillisecond);

// ONE_EACH groups of one block, numbered as the row's name says.
void compare_groups_of_one(benchmark::State &state, int numbering)
{
    time_comparison(state, one_each_list(numbering), ONE_EACH, 0, "differences found where there are none");
}

BENCHMARK_CAPTURE(compare_groups_of_one, sequential, SEQUENTIAL)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compare_groups_of_one, crafted, CRAFTED)->Unit(benchmark::kMillisecond);

using Clock = std::chrono::steady_clock;

// The median of the ratios.
double median(std::vector<double> ratios)
{
    std::sort(ratios.begin(), ratios.end());
    const size_t n = ratios.size();
    return n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
}

// The time for the comparison of a over the time for b, measured one right
// after the other.
double time_ratio(InfoList *a, InfoList *b)
{
    RunSettings settings;
    settings.quiet = true;
    const Clock::time_point start = Clock::now();
    benchmark::DoNotOptimize(compare_versions(&settings, 2, b, 0));
    const Clock::time_point middle = Clock::now();
    benchmark::DoNotOptimize(compare_versions(&settings, 2, a, 0));
    const Clock::time_point stop = Clock::now();
    return std::chrono::duration<double>(stop - middle).count() / std::chrono::duration<double>(middle - start).count();
}

// Times a and b one right after the other in every iteration, and sets the
// counter name to the median over the iterations of the time for a over the
// time for b.
void time_side_by_side(benchmark::State &state, InfoList *a, InfoList *b, const char *name)
{
    if (!a || !b) {
        state.SkipWithError("out of memory while building the lists");
        return;
    }
    std::vector<double> ratios;
    for (auto _ : state)
        ratios.push_back(time_ratio(a, b));
    state.counters[name] = median(ratios);
}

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
    time_side_by_side(state, synthetic_list(MANY), synthetic_list(FEW), "many_per_few");
}

BENCHMARK(compare_growth_tenfold)->Iterations(15)->Unit(benchmark::kMillisecond);

// The crafted numbering against the sequential one, side by side in every
// iteration. The counter crafted_per_sequential is the median of the
// ratios: the crafted numbers cost the index's start until it gives up and
// then the sort, which has as many blocks to move as the index has groups
// to hold; up to 1.5 counts as the same cost.
void compare_crafted_side_by_side(benchmark::State &state)
{
    time_side_by_side(state, one_each_list(CRAFTED), one_each_list(SEQUENTIAL), "crafted_per_sequential");
}

BENCHMARK(compare_crafted_side_by_side)->Iterations(15)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
