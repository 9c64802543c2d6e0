/*
 * Checks that start steps run by phase, whatever order they were added in, and in order of adding
 * within a phase. Steps record their names in g_ran when start_steps_run calls them.
 */
#include "runtime/start_steps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_ran;

#define STEP(name) [] { g_ran.push_back(name); }

class StartSteps : public ::testing::Test {
  protected:
    void SetUp() override { g_ran.clear(); }
    // The list outlives a test, so it is emptied here; otherwise steps of one test would run in
    // the next.
    void TearDown() override { start_steps_clear(); }
};

TEST_F(StartSteps, RunPhaseByPhaseAndInTheOrderAddedWithinOne) {
    // Added the way subsystems install themselves: not in phase order.
    static StartStep steps[] = {
        {{}, StartPhase::Ports, "", STEP("ports")},
        {{}, StartPhase::Kernel, "", STEP("task kernel")},
        {{}, StartPhase::Process, "", STEP("banner")},
        {{}, StartPhase::Kernel, "", STEP("task frames")},
        {{}, StartPhase::Ready, "", STEP("ready")},
        {{}, StartPhase::Process, "", STEP("counters")},
        {{}, StartPhase::Kernel, "", STEP("firmware receive")},
        {{}, StartPhase::Address, "", STEP("address")},
    };
    for (StartStep& step : steps)
        EXPECT_TRUE(start_step_add(&step));
    start_steps_run();
    // The three Kernel steps were added with others between them, yet run together and keep their
    // own order.
    EXPECT_EQ(g_ran, (std::vector<std::string>{"banner", "counters", "task kernel", "task frames",
                                               "firmware receive", "address", "ports", "ready"}));
}

TEST_F(StartSteps, AStepIsAddedOnceAndAnEmptyOneIsSkipped) {
    // Static because the list still refers to the steps until TearDown, after the test body's
    // locals are gone.
    static StartStep once{{}, StartPhase::Options, "", STEP("options")};
    // A step without a function is accepted by the list and passed over by the run.
    static StartStep empty{{}, StartPhase::Options, "", nullptr};
    EXPECT_TRUE(start_step_add(&once));
    EXPECT_FALSE(start_step_add(&once));
    EXPECT_TRUE(start_step_add(&empty));
    start_steps_run();
    EXPECT_EQ(g_ran, std::vector<std::string>{"options"});
}

TEST_F(StartSteps, NothingAddedRunsNothing) {
    start_steps_run();
    EXPECT_TRUE(g_ran.empty());
}

} // namespace
