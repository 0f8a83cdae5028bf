// Writes the benchmark workloads into a folder, from a fixed seed, so that
// every run measures the same bytes. The blocks are written by the same
// writer the tests use; everything around them is random bytes.
//
//   W1  w1/w1.bin          one file of 1 GiB, one block near its end
//   W2  w2/f0000.bin ...   1024 files of 1 MiB, one block each
//   W3  w3/f0000.bin ...   1024 files of 4 KiB, one block each
//   W4  w4/w4.bin          64,000,000 bytes: 100,000 blocks back to back
//   W5  w5/few/f*.bin      10,000 files of one block each (640 bytes), and
//       w5/many/f*.bin     100,000 such files, for the tool to list from
//                          these patterns
//   W6  w6/w6.bin          a sparse file of 3.9 GiB, one block at its end:
//                          it takes no room on the disk
//
// Each folder also gets files.txt, its files' paths one per line relative
// to FOLDER, for the benchmark harness. A folder that holds a
// complete set from an earlier run (its files.txt is written last) is kept.
//
// usage: bench_workloads FOLDER
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "block/block.h"
#include "tests/support/block_writer.h"

namespace {

constexpr uint64_t SEED = 0x766F726564617631u;

// splitmix64: small, fast and the same on every machine.
struct Random {
    uint64_t state;
    uint64_t next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    uint64_t below(uint64_t n) { return next() % n; }
};

void fill_random(Random *r, unsigned char *p, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w = r->next();
        memcpy(p + i, &w, 8);
    }
    for (uint64_t w = r->next(); i < n; i++, w >>= 8)
        p[i] = static_cast<unsigned char>(w);
}

// The file form of the sample block, alternating byte orders by index, so
// that both conversions are part of the work.
std::vector<unsigned char> block_bytes(int index)
{
    return write_block(sample_block(), index % 2 ? BLOCK_BIG_ENDIAN : BLOCK_LITTLE_ENDIAN);
}

bool write_file(const std::string &path, const unsigned char *p, size_t n)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) {
        perror(path.c_str());
        return false;
    }
    bool ok = fwrite(p, 1, n, f) == n;
    ok = fclose(f) == 0 && ok;
    if (!ok)
        perror(path.c_str());
    return ok;
}

// The names go with their workload folder's name, as the harness, which
// runs everything in the data folder, passes them.
bool write_list(const std::string &dir, const std::vector<std::string> &names)
{
    const std::string folder = dir.substr(dir.rfind('/') + 1);
    std::string text;
    for (const std::string &n : names)
        text += folder + "/" + n + "\n";
    return write_file(dir + "/files.txt", reinterpret_cast<const unsigned char *>(text.data()), text.size());
}

bool complete(const std::string &dir)
{
    struct stat st;
    return stat((dir + "/files.txt").c_str(), &st) == 0;
}

// count files of size bytes, each with one block whose start lies in
// [block_from, size - block size]. A single file is named single_name.
bool files_with_one_block(const std::string &dir, int count, size_t size, uint64_t seed, size_t block_from,
                          const char *single_name)
{
    if (complete(dir))
        return true;
    mkdir(dir.c_str(), 0755);
    Random r{ seed };
    std::vector<unsigned char> bytes(size);
    std::vector<std::string> names;
    for (int i = 0; i < count; i++) {
        fill_random(&r, bytes.data(), size);
        std::vector<unsigned char> block = block_bytes(i);
        size_t at = block_from + static_cast<size_t>(r.below(size - block.size() - block_from + 1));
        memcpy(bytes.data() + at, block.data(), block.size());
        char name[32];
        if (count == 1)
            snprintf(name, sizeof name, "%s", single_name);
        else
            snprintf(name, sizeof name, "f%04d.bin", i);
        if (!write_file(dir + "/" + name, bytes.data(), size))
            return false;
        names.push_back(name);
    }
    return write_list(dir, names);
}

// count files that hold one block each and nothing else, named so that
// their order by name is their order of writing. The folder's files.txt
// holds the pattern that lists them, as the harness, which runs in the data
// folder, passes it (the pattern leaves files.txt out).
bool blocks_alone(const std::string &dir, const std::string &pattern, int count)
{
    if (complete(dir))
        return true;
    mkdir(dir.c_str(), 0755);
    for (int i = 0; i < count; i++) {
        std::vector<unsigned char> block = block_bytes(i);
        char name[32];
        snprintf(name, sizeof name, "f%06d.bin", i);
        if (!write_file(dir + "/" + name, block.data(), block.size()))
            return false;
    }
    const std::string text = pattern + "\n";
    return write_file(dir + "/files.txt", reinterpret_cast<const unsigned char *>(text.data()), text.size());
}

bool back_to_back(const std::string &dir, int count)
{
    if (complete(dir))
        return true;
    mkdir(dir.c_str(), 0755);
    std::vector<unsigned char> bytes;
    for (int i = 0; i < count; i++) {
        std::vector<unsigned char> block = block_bytes(i);
        bytes.insert(bytes.end(), block.begin(), block.end());
    }
    return write_file(dir + "/w4.bin", bytes.data(), bytes.size()) && write_list(dir, { "w4.bin" });
}

// A file of size bytes that the file system leaves out but for one block
// in its last bytes.
bool sparse_with_block_at_end(const std::string &dir, uint64_t size)
{
    if (complete(dir))
        return true;
    mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/w6.bin";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) {
        perror(path.c_str());
        return false;
    }
    std::vector<unsigned char> block = block_bytes(0);
    bool ok = fseeko(f, static_cast<off_t>(size - block.size()), SEEK_SET) == 0 &&
              fwrite(block.data(), 1, block.size(), f) == block.size();
    ok = fclose(f) == 0 && ok;
    if (!ok)
        perror(path.c_str());
    return ok && write_list(dir, { "w6.bin" });
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: bench_workloads FOLDER\n");
        return 2;
    }
    const std::string root = argv[1];
    mkdir(root.c_str(), 0755);
    constexpr size_t KIB = 1024, MIB = 1024 * KIB, GIB = 1024 * MIB;
    // W1's block sits in the last 64 KiB, so the whole file is searched.
    bool ok = files_with_one_block(root + "/w1", 1, GIB, SEED + 1, GIB - 64 * KIB, "w1.bin") &&
              files_with_one_block(root + "/w2", 1024, MIB, SEED + 2, 0, nullptr) &&
              files_with_one_block(root + "/w3", 1024, 4 * KIB, SEED + 3, 0, nullptr) &&
              back_to_back(root + "/w4", 100000);
    mkdir((root + "/w5").c_str(), 0755);
    ok = ok && blocks_alone(root + "/w5/few", "w5/few/f*.bin", 10000) &&
         blocks_alone(root + "/w5/many", "w5/many/f*.bin", 100000);
    // 3.9 GiB: below the 4 GiB that the tool refuses.
    ok = ok && sparse_with_block_at_end(root + "/w6", 39 * GIB / 10);
    return ok ? 0 : 1;
}
