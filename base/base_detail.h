// Test hooks of the shared base that only the tests use: making a chosen
// allocation fail, and counting what is still allocated.
#pragma once

#include "base/base.h"

// The n-th tool_alloc from now (1 = the next) fails, once; 0 cancels.
// Returns the number of allocations made since the last call.
long tool_alloc_fail_at(long n);

// The number of blocks that tool_alloc gave and tool_free has not released
// yet, so that a test can tell what a run left behind.
long tool_alloc_live();
