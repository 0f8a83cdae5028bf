/* The floor: the least that reading files for a 16-byte marker must cost.
 * Per file: stat for the size, open, one read into a buffer that is reused
 * and grown only when a file does not fit, close, memmem for the marker and
 * one line printed. With -a every occurrence is found and printed, each
 * search starting one byte after the last find.
 *
 * usage: bench_floor [-a] FILE... */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* The marker's bytes, written out so that this program holds no text the
 * searched files are made of. */
static const unsigned char marker[16] = {
    0x00, 0x40, 0x56, 0x45, 0x52, 0x53, 0x49, 0x4F, 0x4E, 0x2D, 0x49, 0x4E, 0x46, 0x4F, 0x40, 0x00,
};

int main(int argc, char **argv)
{
    int all = 0, first = 1, status = 0;
    unsigned char *buffer = NULL;
    size_t capacity = 0;

    if (argc > 1 && strcmp(argv[1], "-a") == 0) {
        all = 1;
        first = 2;
    }
    for (int i = first; i < argc; i++) {
        struct stat st;
        if (stat(argv[i], &st) != 0) {
            perror(argv[i]);
            status = 4;
            continue;
        }
        size_t size = (size_t)st.st_size;
        int fd = open(argv[i], O_RDONLY);
        if (fd < 0) {
            perror(argv[i]);
            status = 4;
            continue;
        }
        if (size > capacity) {
            free(buffer);
            buffer = malloc(size);
            if (!buffer) {
                perror("malloc");
                return 6;
            }
            capacity = size;
        }
        ssize_t got = read(fd, buffer, size);
        close(fd);
        if (got < 0)
            got = 0;
        const unsigned char *at = memmem(buffer, (size_t)got, marker, sizeof marker);
        if (!at) {
            printf("%s: none\n", argv[i]);
            status = 2;
            continue;
        }
        do {
            printf("%s: %zu\n", argv[i], (size_t)(at - buffer));
            if (!all)
                break;
            size_t from = (size_t)(at - buffer) + 1;
            at = memmem(buffer + from, (size_t)got - from, marker, sizeof marker);
        } while (at);
    }
    return status;
}
