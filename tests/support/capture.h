// Runs a piece of code with standard output (or standard error) redirected,
// and returns what it wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

template <typename F>
std::string capture_stdout(F body)
{
    fflush(stdout);
    testing::internal::CaptureStdout();
    body();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

template <typename F>
std::string capture_stderr(F body)
{
    fflush(stderr);
    testing::internal::CaptureStderr();
    body();
    fflush(stderr);
    return testing::internal::GetCapturedStderr();
}
