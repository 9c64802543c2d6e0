// TaskSlot: one entry of the task table, and the stack block layout of a task.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kernel/kernel.h"

enum TaskState : intptr_t {
    TASK_FREE = 0,
    TASK_WAITING = 1,
    TASK_READY = 2,
    TASK_RUNNING = 3,
};

constexpr int TASK_QUEUE_LEN = 16; // records and messages each

struct TaskMessage {
    uint32_t type = 0;
    uint32_t value = 0;
};

// Stack block words: [0] S, [1] saved stack position, [2] lower canary, [3..S+1] stack,
// [S+2] zero, [S+3] upper canary. A word is a machine word (4 bytes on the board, 8 on
// 64-bit hosts).
using StackWord = uintptr_t;
constexpr StackWord STACK_CANARY = 0xDEADBABE;
// A stack word no task has written. The block is not pre-filled (that would touch every
// page): fresh pages read zero and a reused block is cleared (see stack_block.h).
constexpr StackWord STACK_FILL = 0;

struct TaskSlot {
    Node node;
    intptr_t state = TASK_FREE;
    const char* name = nullptr;
    uint32_t pending = 0;
    uint32_t wait_mask = 0;
    uint32_t ptype = 0;
    uint16_t psocket = 0;
    bool crlf_lines = false; // texts written by the task end their lines with CR LF

    Buffer records[TASK_QUEUE_LEN];
    int32_t rec_wpos = 0;
    int32_t rec_rpos = 0;
    int32_t rec_count = 0;
    intptr_t rec_bytes = 0;

    int32_t msg_wpos = 0;
    int32_t msg_rpos = 0;
    int32_t msg_count = 0;
    TaskMessage messages[TASK_QUEUE_LEN];

    void* context = nullptr;                           // from the task context provider
    const TaskContextProvider* context_from = nullptr; // the provider that made it
    intptr_t mailbox = 0;
    int32_t id = 0;
    ServiceRecord* service = nullptr; // opaque to the kernel
    int* service_running = nullptr;   // lowered when the task ends
    StackWord* stack = nullptr;
    Timer timer;
    Ticks tmax = 0;

    // Run-time context of the switch (not part of the table's record layout).
    void* stack_map = nullptr; // mapping: guard page + block
    size_t stack_map_len = 0;
    void* asan_fake_stack = nullptr;
};

// Words from a saved stack position up to the upper canary; prints the overflow message
// and returns false when the position lies outside (block start, word S).
bool task_stack_check(const char* name, const StackWord* block, const StackWord* sp);
// Stack words in use: S minus the words still unwritten from word 3 upwards.
int task_stack_used(const StackWord* block);
