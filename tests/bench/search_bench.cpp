// Throughput of the marker searcher on each path a search can take, next to
// the C library's memmem, over haystacks of several shapes and two sizes
// (one that stays in the processor's cache, one that does not); of
// extract_block over a large file image next to memmem; and the ratios of
// the paths measured side by side. Results read as bytes per second.
//
// Rows are named search/<path>/<shape>/<size>, the path being one of the
// searcher's (avx2, sse2, portable, skip_loop) or memmem. The side-by-side
// rows run every path and memmem one after the other in each iteration and
// report the median ratios as counters: <path>_per_memmem and
// <path>_per_skip_loop, the path's throughput over the other's (above 1:
// the path is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "block/block.h"
#include "block/search_detail.h"
#include "tests/support/block_writer.h"

namespace {

constexpr size_t CACHED_SIZE = size_t{ 256 } << 10;
constexpr size_t MEMORY_SIZE = size_t{ 64 } << 20;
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

enum Shape { NO_MARKER_BYTES, RANDOM_BYTES, ALL_ZERO, ALL_AT_SIGNS, NEAR_MISSES, MARKER_AT_END };

struct ShapeRow {
    const char *name;
    Shape shape;
};

static const ShapeRow shape_rows[] = {
    { "no_marker_bytes", NO_MARKER_BYTES }, // random bytes but those of the marker
    { "random_bytes", RANDOM_BYTES },
    { "all_zero", ALL_ZERO },
    { "all_at_signs", ALL_AT_SIGNS },
    // The marker with another first byte and one more byte, over and over:
    // every 17th window holds the bytes that the prefilter compares, and is
    // no occurrence.
    { "near_misses", NEAR_MISSES },
    { "marker_at_end", MARKER_AT_END },
};

std::vector<unsigned char> make_haystack(Shape shape, size_t size)
{
    switch (shape) {
    case NO_MARKER_BYTES: return random_bytes(size, true);
    case RANDOM_BYTES: return random_bytes(size, false);
    case ALL_ZERO: return std::vector<unsigned char>(size, 0);
    case ALL_AT_SIGNS: return std::vector<unsigned char>(size, '@');
    case NEAR_MISSES: {
        std::vector<unsigned char> h(size);
        const size_t period = BLOCK_MARKER_SIZE + 1;
        for (size_t i = 0; i < size; i++) {
            const size_t k = i % period;
            h[i] = k == 0 ? 'x' : k == BLOCK_MARKER_SIZE ? 'y' : block_marker()[k];
        }
        return h;
    }
    case MARKER_AT_END: {
        std::vector<unsigned char> h = random_bytes(size, false);
        memcpy(h.data() + size - BLOCK_MARKER_SIZE, block_marker(), BLOCK_MARKER_SIZE);
        return h;
    }
    }
    return {};
}

// The haystack of the rows running now: rows of one shape and size follow
// each other, so each is made once.
const std::vector<unsigned char> &haystack(Shape shape, size_t size)
{
    static std::vector<unsigned char> bytes;
    static Shape made_shape;
    static size_t made_size = 0;
    if (made_size != size || made_shape != shape) {
        bytes = make_haystack(shape, size);
        made_shape = shape;
        made_size = size;
    }
    return bytes;
}

int64_t expected_position(Shape shape, size_t size)
{
    return shape == MARKER_AT_END ? static_cast<int64_t>(size) - BLOCK_MARKER_SIZE : -1;
}

// A path of the searcher, or memmem for MEMMEM.
constexpr int MEMMEM = -1;

int64_t search_once(const MarkerSearcher *s, const std::vector<unsigned char> &h)
{
    if (s)
        return searcher_find(s, h.data(), static_cast<int64_t>(h.size()));
    const void *at = memmem(h.data(), h.size(), block_marker(), BLOCK_MARKER_SIZE);
    return at ? static_cast<const unsigned char *>(at) - h.data() : -1;
}

void search_row(benchmark::State &state, int path, Shape shape, size_t size)
{
    const std::vector<unsigned char> &h = haystack(shape, size);
    MarkerSearcher *s = nullptr;
    if (path != MEMMEM) {
        s = searcher_create_on_path(block_marker(), BLOCK_MARKER_SIZE, path);
        if (!s) {
            state.SkipWithError("no searcher on this path");
            return;
        }
    }
    const int64_t want = expected_position(shape, size);
    for (auto _ : state) {
        int64_t at = search_once(s, h);
        benchmark::DoNotOptimize(at);
        if (at != want) {
            state.SkipWithError("unexpected search result");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(h.size()));
    tool_free(s);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Every path and memmem in each iteration, one right after the other, so
// that all meet the machine in the same state.
void side_by_side_row(benchmark::State &state, Shape shape, size_t size)
{
    using Clock = std::chrono::steady_clock;
    const std::vector<unsigned char> &h = haystack(shape, size);
    std::vector<int> paths;
    std::vector<MarkerSearcher *> searchers;
    for (int path = 0; path < SEARCH_PATH_COUNT; path++) {
        if (MarkerSearcher *s = searcher_create_on_path(block_marker(), BLOCK_MARKER_SIZE, path)) {
            paths.push_back(path);
            searchers.push_back(s);
        }
    }
    searchers.push_back(nullptr); // memmem, last
    const int64_t want = expected_position(shape, size);
    std::vector<std::vector<double>> seconds(searchers.size());
    for (auto _ : state) {
        for (size_t k = 0; k < searchers.size(); k++) {
            const Clock::time_point start = Clock::now();
            int64_t at = search_once(searchers[k], h);
            benchmark::DoNotOptimize(at);
            seconds[k].push_back(std::chrono::duration<double>(Clock::now() - start).count());
            if (at != want)
                state.SkipWithError("unexpected search result");
        }
    }
    const size_t memmem_row = searchers.size() - 1;
    const size_t skip_row = static_cast<size_t>(std::find(paths.begin(), paths.end(), SEARCH_SKIP_LOOP) - paths.begin());
    for (size_t k = 0; k < paths.size(); k++) {
        std::vector<double> per_memmem, per_skip_loop;
        for (size_t i = 0; i < seconds[k].size(); i++) {
            per_memmem.push_back(seconds[memmem_row][i] / seconds[k][i]);
            per_skip_loop.push_back(seconds[skip_row][i] / seconds[k][i]);
        }
        const std::string name = search_path_name(paths[k]);
        state.counters[name + "_per_memmem"] = median(per_memmem);
        if (paths[k] != SEARCH_SKIP_LOOP)
            state.counters[name + "_per_skip_loop"] = median(per_skip_loop);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(searchers.size()) *
                            static_cast<int64_t>(h.size()));
    for (MarkerSearcher *s : searchers)
        tool_free(s);
}

// A file image of 256 MiB of random bytes whose one block ends it, shared
// by the benchmarks that are to be read side by side.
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

// Both of the above in every iteration, one right after the other. The
// counter is the median over the iterations of extract_block's throughput
// over memmem's: 1 or more means the searcher keeps up with the C library.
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
    state.counters["extract_per_memmem"] = median(ratios);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * length);
}

struct SizeRow {
    const char *name;
    size_t size;
};

static const SizeRow size_rows[] = {
    { "256KiB", CACHED_SIZE }, // stays in the cache
    { "64MiB", MEMORY_SIZE },  // comes from memory
};

void register_rows()
{
    for (const SizeRow &z : size_rows) {
        for (const ShapeRow &r : shape_rows) {
            const std::string tail = std::string("/") + r.name + "/" + z.name;
            const Shape shape = r.shape;
            const size_t size = z.size;
            for (int path = 0; path < SEARCH_PATH_COUNT; path++) {
                benchmark::RegisterBenchmark(("search/" + std::string(search_path_name(path)) + tail).c_str(),
                                             search_row, path, shape, size)
                    ->Unit(benchmark::kMicrosecond);
            }
            benchmark::RegisterBenchmark(("search/memmem" + tail).c_str(), search_row, MEMMEM, shape, size)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    // Side by side: random bytes, in the cache (many short searches, for a
    // steady median) and from memory.
    benchmark::RegisterBenchmark("side_by_side/random_bytes/256KiB", side_by_side_row, RANDOM_BYTES, CACHED_SIZE)
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(2001);
    benchmark::RegisterBenchmark("side_by_side/random_bytes/64MiB", side_by_side_row, RANDOM_BYTES, MEMORY_SIZE)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(31);
    benchmark::RegisterBenchmark("extract_block_random_256mib", extract_block_random_256mib)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("memmem_random_256mib", memmem_random_256mib)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("extract_block_per_memmem_random_256mib", extract_block_per_memmem_random_256mib)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(31);
}

} // namespace

int main(int argc, char **argv)
{
    register_rows();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
