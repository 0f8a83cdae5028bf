// Checks that a file holds a given block once: the block's marker (its bytes
// 8 to 23) occurs exactly once in the file, and the block's bytes sit there
// whole, from 8 bytes before the marker on.
//
// usage: block_in_file FILE BLOCK_FILE
// Exit status 0 when it does, 1 when it does not, 2 when a file cannot be
// read.
#include <cstdio>
#include <string>

#include "tests/support/files.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: block_in_file FILE BLOCK_FILE\n");
        return 2;
    }
    std::string file, block;
    if (!read_whole(argv[1], &file) || !read_whole(argv[2], &block) || block.size() < 24) {
        fprintf(stderr, "block_in_file: cannot read %s or %s\n", argv[1], argv[2]);
        return 2;
    }
    const std::string marker = block.substr(8, 16);
    size_t count = 0, at = std::string::npos;
    for (size_t p = file.find(marker); p != std::string::npos; p = file.find(marker, p + 1)) {
        count++;
        at = p;
    }
    if (count != 1) {
        fprintf(stderr, "block_in_file: the marker occurs %zu times in %s, not once\n", count, argv[1]);
        return 1;
    }
    if (at < 8 || file.compare(at - 8, block.size(), block) != 0) {
        fprintf(stderr, "block_in_file: the block in %s at offset %zu differs from %s\n", argv[1], at - 8, argv[2]);
        for (size_t i = 0; i < block.size() && at - 8 + i < file.size(); i++) {
            if (file[at - 8 + i] != block[i]) {
                fprintf(stderr, "  first difference at block byte %zu: 0x%02x in the file, 0x%02x expected\n", i,
                        (unsigned char)file[at - 8 + i], (unsigned char)block[i]);
                break;
            }
        }
        return 1;
    }
    printf("%s holds the block of %s once, at offset %zu\n", argv[1], argv[2], at - 8);
    return 0;
}
