// The platform calls for reading large files quickly: reads at an offset,
// mapped views and the guard against a file that shrinks below its view,
// and threads.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "tests/support/files.h"
#include "tests/unit/scratch_dir.h"

namespace {

// A file of size bytes, each the low byte of its offset divided by 7.
std::string patterned(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i++)
        bytes[i] = static_cast<char>(i / 7);
    return bytes;
}

} // namespace

// A read at an offset delivers the bytes from there, fewer at the file's
// end, none past it.
TEST(PlatformReadAt, DeliversFromTheOffset)
{
    ScratchDir scratch;
    const std::string text = patterned(100000);
    const std::string path = scratch.path("f.bin");
    ASSERT_TRUE(write_whole(path, text));
    PlatformFile file;
    ASSERT_EQ(platform_open_read(path.c_str(), &file), 0);
    char buffer[5000];
    uint32_t got = 0;
    EXPECT_EQ(platform_read_at(file, 12345, buffer, sizeof buffer, &got), 0);
    EXPECT_EQ(got, sizeof buffer);
    EXPECT_EQ(std::string(buffer, got), text.substr(12345, sizeof buffer));
    EXPECT_EQ(platform_read_at(file, 99000, buffer, sizeof buffer, &got), -1);
    EXPECT_EQ(got, 1000u);
    EXPECT_EQ(std::string(buffer, got), text.substr(99000));
    EXPECT_EQ(platform_read_at(file, 100000, buffer, sizeof buffer, &got), -1);
    EXPECT_EQ(got, 0u);
    platform_close(file);
}

namespace {

struct ViewRead {
    const unsigned char *bytes;
    size_t length;
    std::atomic<unsigned> sum;
};

void read_view(void *argument)
{
    ViewRead *v = static_cast<ViewRead *>(argument);
    unsigned sum = 0;
    for (size_t i = 0; i < v->length; i++)
        sum += v->bytes[i];
    v->sum = sum;
}

} // namespace

// A view shows the file's bytes from its offset; reading it guarded runs to
// the end. When the file shrinks below a view (on Linux; Windows refuses to
// shrink a mapped file), the guarded read ends early instead of ending the
// process, and the view can still be unmapped.
TEST(PlatformView, ShowsTheFileAndSurvivesItsShrinking)
{
    ScratchDir scratch;
    const uint64_t granularity = platform_view_granularity();
    ASSERT_GT(granularity, 0u);
    const size_t size = static_cast<size_t>(granularity) * 4 + 123;
    const std::string text = patterned(size);
    const std::string path = scratch.path("view.bin");
    ASSERT_TRUE(write_whole(path, text));
    PlatformFile file;
    ASSERT_EQ(platform_open_read(path.c_str(), &file), 0);
    PlatformView view;
    ASSERT_EQ(platform_map_view(file, granularity, size - granularity, &view), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(view.bytes), size - granularity), text.substr(granularity));

    ViewRead whole = { view.bytes, view.length, 0 };
    EXPECT_EQ(platform_run_guarded(read_view, &whole), 0);
    unsigned want = 0;
    for (size_t i = granularity; i < size; i++)
        want += static_cast<unsigned char>(text[i]);
    EXPECT_EQ(whole.sum, want);

    std::error_code refused;
    std::filesystem::resize_file(path, granularity, refused);
#ifdef _WIN32
    EXPECT_TRUE(refused);
#else
    ASSERT_FALSE(refused) << refused.message();
    ViewRead cut = { view.bytes, view.length, 0 };
    EXPECT_EQ(platform_run_guarded(read_view, &cut), -1);
    // A guard ends with its run: a second guarded run is guarded afresh.
    EXPECT_EQ(platform_run_guarded(read_view, &cut), -1);
#endif
    platform_unmap_view(&view);
    platform_close(file);
}

namespace {

void add_one(void *argument)
{
    static_cast<std::atomic<int> *>(argument)->fetch_add(1);
}

} // namespace

TEST(PlatformThread, RunsAndJoins)
{
    EXPECT_GE(platform_processor_count(), 1);
    std::atomic<int> runs{ 0 };
    PlatformThread threads[3];
    for (PlatformThread &t : threads)
        ASSERT_EQ(platform_thread_start(&t, add_one, &runs), 0);
    for (PlatformThread &t : threads)
        platform_thread_join(&t);
    EXPECT_EQ(runs.load(), 3);
}
