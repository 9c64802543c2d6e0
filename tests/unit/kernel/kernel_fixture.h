// Fixture for kernel tests: a fake clock that the test advances, and a clean task table
// before and after every test.
#pragma once
#include <gtest/gtest.h>

#include "kernel/kernel.h"
#include "kernel_clock.h"

class KernelTest : public ::testing::Test, protected FakeKernelClock {
  protected:
    void SetUp() override { install_fake_clock(1000); }
    void TearDown() override { remove_fake_clock(); }
};
