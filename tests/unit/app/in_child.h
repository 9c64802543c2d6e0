// Runs an install check in a child process: an install adds entries, start steps and listeners
// for the process's life, so each check gets a process of its own.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <unistd.h>

// Expects `check` to hold in a child process; the child ends with its verdict.
inline void expect_in_child(const std::function<bool()>& check) {
    EXPECT_EXIT(
        {
            bool ok = check();
            fflush(nullptr);
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
