// Throughput of the marker searcher over haystacks of several shapes, and of
// extract_block over a large file image next to the C library's memmem over
// the same bytes. Results read as bytes per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "block/block.h"
#include "tests/support/block_writer.h"

namespace {

constexpr size_t SHAPE_SIZE = size_t{ 64 } << 20;
constexpr size_t IMAGE_SIZE = size_t{ 256 } << 20;

// Random bytes from a fixed seed; with avoid_marker, none of the byte values
// that the marker holds.
std::vector<unsigned char> random_bytes(size_t n, bool avoid_marker)
{
    bool in_marker[256] = {};
    for (int i = 0; avoid_marker && i < BLOCK_MARKER_SIZE; i++)
        in_marker[block_marker()[i]] = true;
    std::mt19937_64 gen(0x5EEDu);
    std::vector<unsigned char> bytes(n);
    for (size_t i = 0; i < n;) {
        uint64_t word = gen();
        for (int k = 0; k < 8 && i < n; k++, word >>= 8) {
            const unsigned char c = static_cast<unsigned char>(word);
            if (!in_marker[c])
                bytes[i++] = c;
        }
    }
    return bytes;
}

enum Shape { NO_MARKER_BYTES, RANDOM_BYTES, ALL_ZERO, ALL_AT_SIGNS, MARKER_AT_END };

std::vector<unsigned char> haystack(Shape shape)
{
    switch (shape) {
    case NO_MARKER_BYTES: return random_bytes(SHAPE_SIZE, true);
    case RANDOM_BYTES: return random_bytes(SHAPE_SIZE, false);
    case ALL_ZERO: return std::vector<unsigned char>(SHAPE_SIZE, 0);
    case ALL_AT_SIGNS: return std::vector<unsigned char>(SHAPE_SIZE, '@');
    case MARKER_AT_END: {
        std::vector<unsigned char> h = random_bytes(SHAPE_SIZE, false);
        memcpy(h.data() + SHAPE_SIZE - BLOCK_MARKER_SIZE, block_marker(), BLOCK_MARKER_SIZE);
        return h;
    }
    }
    return {};
}

void search_shape(benchmark::State &state, Shape shape)
{
    const std::vector<unsigned char> h = haystack(shape);
    MarkerSearcher *s = searcher_create(block_marker(), BLOCK_MARKER_SIZE);
    if (!s) {
        state.SkipWithError("no searcher");
        return;
    }
    const int64_t want = shape == MARKER_AT_END ? static_cast<int64_t>(SHAPE_SIZE) - BLOCK_MARKER_SIZE : -1;
    for (auto _ : state) {
        int64_t at = searcher_find(s, h.data(), static_cast<int64_t>(h.size()));
        benchmark::DoNotOptimize(at);
        if (at != want) {
            state.SkipWithError("unexpected search result");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(h.size()));
    tool_free(s);
}

BENCHMARK_CAPTURE(search_shape, no_marker_bytes, NO_MARKER_BYTES)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(search_shape, random_bytes, RANDOM_BYTES)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(search_shape, all_zero, ALL_ZERO)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(search_shape, all_at_signs, ALL_AT_SIGNS)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(search_shape, marker_at_end, MARKER_AT_END)->Unit(benchmark::kMillisecond);

// A file image of 256 MiB of random bytes whose one block ends it, shared
// by the two benchmarks that are to be read side by side.
const std::vector<unsigned char> &file_image()
{
    static const std::vector<unsigned char> image = [] {
        std::vector<unsigned char> bytes = random_bytes(IMAGE_SIZE, false);
        const std::vector<unsigned char> block = write_block(sample_block(), BLOCK_LITTLE_ENDIAN);
        memcpy(bytes.data() + IMAGE_SIZE - block.size(), block.data(), block.size());
        return bytes;
    }();
    return image;
}

void extract_block_random_256mib(benchmark::State &state)
{
    const std::vector<unsigned char> &image = file_image();
    const int64_t length = static_cast<int64_t>(image.size());
    for (auto _ : state) {
        VersionInfoBlock out;
        int64_t end = extract_block(image.data(), length, &out);
        benchmark::DoNotOptimize(out);
        if (end != length) {
            state.SkipWithError("the block at the end was not found");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
}

void memmem_random_256mib(benchmark::State &state)
{
    const std::vector<unsigned char> &image = file_image();
    const size_t want = image.size() - BLOCK_RECORD_SIZE + BLOCK_MARKER_OFFSET;
    for (auto _ : state) {
        const void *at = memmem(image.data(), image.size(), block_marker(), BLOCK_MARKER_SIZE);
        benchmark::DoNotOptimize(at);
        if (static_cast<const unsigned char *>(at) != image.data() + want) {
            state.SkipWithError("memmem did not find the marker at the end");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(image.size()));
}

// Both of the above in every iteration, one right after the other, so that
// both meet the machine in the same state. The counter is the median over
// the iterations of extract_block's throughput over memmem's: 1 or more
// means the searcher keeps up with the C library.
void extract_block_per_memmem_random_256mib(benchmark::State &state)
{
    using Clock = std::chrono::steady_clock;
    const std::vector<unsigned char> &image = file_image();
    const int64_t length = static_cast<int64_t>(image.size());
    std::vector<double> ratios;
    for (auto _ : state) {
        VersionInfoBlock out;
        const Clock::time_point start = Clock::now();
        int64_t end = extract_block(image.data(), length, &out);
        benchmark::DoNotOptimize(out);
        const Clock::time_point middle = Clock::now();
        const void *at = memmem(image.data(), image.size(), block_marker(), BLOCK_MARKER_SIZE);
        benchmark::DoNotOptimize(at);
        const Clock::time_point stop = Clock::now();
        if (end != length || !at) {
            state.SkipWithError("a search missed the marker at the end");
            break;
        }
        ratios.push_back(std::chrono::duration<double>(stop - middle).count() /
                         std::chrono::duration<double>(middle - start).count());
    }
    if (ratios.empty())
        return;
    std::sort(ratios.begin(), ratios.end());
    const size_t n = ratios.size();
    state.counters["extract_per_memmem"] = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * length);
}

BENCHMARK(extract_block_random_256mib)->Unit(benchmark::kMillisecond);
BENCHMARK(memmem_random_256mib)->Unit(benchmark::kMillisecond);
BENCHMARK(extract_block_per_memmem_random_256mib)->Unit(benchmark::kMillisecond)->Iterations(31);

} // namespace

BENCHMARK_MAIN();
