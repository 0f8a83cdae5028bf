/* The floor: the least that reading files for a 16-byte marker must cost.
 * Per file: stat for the size, open, one read into a buffer that is reused
 * and grown only when a file does not fit, close, memmem for the marker and
 * one line printed. With -a every occurrence is found and printed, each
 * search starting one byte after the last find.
 *
 * With -d, the files are those of FOLDER that the pattern FOLDER/f*.bin
 * names, in the order in which the folder is read: the least a pattern
 * needs.
 *
 * usage: bench_floor [-a] FILE...
 *        bench_floor -d FOLDER */
#define _GNU_SOURCE
#include <dirent.h>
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

static unsigned char *buffer;
static size_t capacity;

/* Reads one file and prints its marker's offsets. Returns 0, 2 when it holds
 * no marker, 4 when it cannot be read, 6 when memory ran out. */
static int check_file(const char *path, int all)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        perror(path);
        return 4;
    }
    size_t size = (size_t)st.st_size;
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        perror(path);
        return 4;
    }
    if (size > capacity) {
        free(buffer);
        buffer = malloc(size);
        if (!buffer) {
            perror("malloc");
            close(fd);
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
        printf("%s: none\n", path);
        return 2;
    }
    do {
        printf("%s: %zu\n", path, (size_t)(at - buffer));
        if (!all)
            break;
        size_t from = (size_t)(at - buffer) + 1;
        at = memmem(buffer + from, (size_t)got - from, marker, sizeof marker);
    } while (at);
    return 0;
}

int main(int argc, char **argv)
{
    int all = 0, first = 1, status = 0;

    if (argc == 3 && strcmp(argv[1], "-d") == 0) {
        DIR *d = opendir(argv[2]);
        if (!d) {
            perror(argv[2]);
            return 4;
        }
        char path[4096];
        for (struct dirent *e; (e = readdir(d));) {
            size_t len = strlen(e->d_name);
            if (e->d_name[0] != 'f' || len < 5 || strcmp(e->d_name + len - 4, ".bin") != 0)
                continue;
            snprintf(path, sizeof path, "%s/%s", argv[2], e->d_name);
            int s = check_file(path, 0);
            if (s > status)
                status = s;
        }
        closedir(d);
        return status;
    }
    if (argc > 1 && strcmp(argv[1], "-a") == 0) {
        all = 1;
        first = 2;
    }
    for (int i = first; i < argc; i++) {
        int s = check_file(argv[i], all);
        if (s == 6)
            return 6;
        if (s > status)
            status = s;
    }
    return status;
}
