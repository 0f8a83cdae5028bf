// The one allocation routine of both programs, with the hooks that let tests
// make a chosen allocation fail and count what is still allocated.
#include "base/base_detail.h"

#include <cstdlib>

static long fail_countdown; // 0: no failure planned
static long allocations;    // since the hook was last called
static long live;           // given and not yet released

void *tool_alloc(size_t size)
{
    allocations++;
    if (fail_countdown > 0 && --fail_countdown == 0)
        return nullptr;
    void *p = malloc(size);
    if (p)
        live++;
    return p;
}

void tool_free(void *p)
{
    if (p)
        live--;
    free(p);
}

long tool_alloc_live()
{
    return live;
}

long tool_alloc_fail_at(long n)
{
    long made = allocations;
    allocations = 0;
    fail_countdown = n;
    return made;
}
