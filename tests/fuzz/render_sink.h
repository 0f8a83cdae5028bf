// A renderer's output as a text, for the fuzz targets that check what the
// reports print: while the renderer runs, stdout stands for a fixed memory
// stream. Linux only (the C library there lets stdout be replaced).
#pragma once

#ifndef _WIN32

#include <cstdio>
#include <cstdlib>
#include <string>

#include "report/report.h"

// Runs r on the block and returns what it printed, at most 64 KiB less one
// byte (far more than any report of one block); aborts when the stream
// cannot be had or the output fills it.
inline std::string render_to_text(Renderer r, const VersionInfoBlock *b, const char *name, uint32_t size)
{
    static char bytes[1 << 16];
    static FILE *sink = fmemopen(bytes, sizeof bytes, "w");
    if (!sink)
        abort();
    rewind(sink);
    FILE *saved = stdout;
    stdout = sink;
    r(b, name, size);
    fflush(sink);
    stdout = saved;
    long length = ftell(sink);
    if (length < 0 || static_cast<size_t>(length) >= sizeof bytes)
        abort();
    return std::string(bytes, static_cast<size_t>(length));
}

#endif
