// The task table: creation, the scheduler, waiting, posting events and ending.
#include "kernel/context.h"
#include "kernel/registry.h"
#include "kernel/stack_block.h"
#include "kernel/task_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kernel_detail {

TaskSlot g_slots[TASK_MAX];
TaskSlot* g_current = nullptr;
int g_slot_count = 1;

TaskSlot* live_slot(intptr_t id) {
    if (id < 0 || id >= TASK_MAX) return nullptr;
    TaskSlot* slot = &g_slots[id];
    return slot->state == TASK_FREE ? nullptr : slot;
}

namespace {

Registry<TaskContextProvider> g_context_providers{"task context provider"};

// A task that keeps the core (a print job streaming at full speed) gives it up after half a
// millisecond, so the tasks woken meanwhile (a web request) wait at most that long per turn.
constexpr int64_t TASK_SLICE_NS = 500'000;
int64_t g_switched_in_ns = 0; // when the running task first looked at its slice (0: not yet)

// Gives the task's context back to the provider that made it.
void release_context(TaskSlot* slot) {
    if (slot->context && slot->context_from->destroy) slot->context_from->destroy(slot->context);
    slot->context = nullptr;
    slot->context_from = nullptr;
}

// The context of a new task from the first provider added; false when it made none.
bool make_context(TaskSlot* slot, int id) {
    const TaskContextProvider* provider = g_context_providers.first();
    if (!provider || !provider->create) return true;
    slot->context = provider->create(id);
    slot->context_from = provider;
    return slot->context != nullptr;
}

// Ready queue: ring of 51 entries that takes at most 50.
constexpr int READY_RING = 51;
TaskSlot* g_ready[READY_RING];
int g_ready_wpos = 0;
int g_ready_rpos = 0;
int g_ready_count = 0;

uint32_t g_global_wait_mask = 0;
// Stack mapping of a task that has just ended, released by the scheduler turn.
void* g_dead_map = nullptr;
size_t g_dead_map_len = 0;

TaskSlot* ready_pop() {
    if (g_ready_count == 0) return nullptr;
    TaskSlot* slot = g_ready[g_ready_rpos];
    g_ready_rpos = (g_ready_rpos + 1) % READY_RING;
    --g_ready_count;
    return slot;
}

void release_dead_stack() {
    stack_block_release(g_dead_map, g_dead_map_len);
    g_dead_map = nullptr;
    g_dead_map_len = 0;
}

void clear_queues(TaskSlot* slot) {
    slot->rec_wpos = slot->rec_rpos = slot->rec_count = 0;
    slot->rec_bytes = 0;
    slot->msg_wpos = slot->msg_rpos = slot->msg_count = 0;
    slot->pending = 0;
    slot->wait_mask = 0;
    slot->ptype = 0;
    slot->psocket = 0;
    slot->mailbox = 0;
}

// Frees what a slot holds (timer, frame, stack) without touching the running context.
void drop_slot(TaskSlot* slot) {
    slot->node.unlink();
    slot->timer.unlink();
    release_context(slot);
    stack_block_release(slot->stack_map, slot->stack_map_len);
    slot->stack_map = nullptr;
    slot->stack_map_len = 0;
    slot->stack = nullptr;
    slot->service = nullptr;
    slot->service_running = nullptr;
    clear_queues(slot);
    slot->state = TASK_FREE;
}

void wake_if_waiting(TaskSlot* slot) {
    if (slot->state != TASK_WAITING) return;
    slot->state = TASK_READY;
    ready_push(slot);
}

} // namespace

bool ready_push(TaskSlot* slot) {
    if (g_ready_count >= READY_RING - 1) return false;
    g_ready[g_ready_wpos] = slot;
    g_ready_wpos = (g_ready_wpos + 1) % READY_RING;
    ++g_ready_count;
    return true;
}

} // namespace kernel_detail

using namespace kernel_detail;

// Marks every slot free with nothing left behind: a slot still holding a task (tests that
// start over) gives back its stack, frame and timer; the ready queue starts empty.
void task_kernel_init() {
    if (g_current) return; // only from the kernel context
    for (int id = 0; id < TASK_MAX; ++id) {
        if (g_slots[id].state != TASK_FREE || g_slots[id].stack_map) drop_slot(&g_slots[id]);
    }
    release_dead_stack();
    g_ready_wpos = g_ready_rpos = g_ready_count = 0;
    g_global_wait_mask = 0;
    g_current = nullptr;
    g_slot_count = 1;
}

void task_kernel_reset() {
    task_kernel_init();
}

int task_create(TaskEntry entry, int stack_arg, intptr_t arg1, intptr_t arg2, const char* name) {
    int id = 0;
    while (id < TASK_MAX && g_slots[id].state != TASK_FREE)
        ++id;
    if (id == TASK_MAX) return -1;
    TaskSlot* slot = &g_slots[id];
    if (!stack_block_create(slot, stack_words_for(stack_arg), entry, arg1, arg2)) return -1;
    if (!make_context(slot, id)) {
        stack_block_release(slot->stack_map, slot->stack_map_len);
        slot->stack_map = nullptr;
        slot->stack = nullptr;
        return -1;
    }
    clear_queues(slot);
    slot->state = TASK_READY;
    ready_push(slot);
    slot->name = name;
    slot->tmax = 0;
    slot->crlf_lines = false;
    slot->service = nullptr;
    slot->service_running = nullptr;
    slot->id = id;
    if (g_slot_count < id + 1) g_slot_count = id + 1;
    slot->timer.unlink();
    slot->timer.timeout = 0;
    slot->timer.deadline = 0;
    slot->timer.arg2 = 1;
    slot->timer.arg1 = id;
    slot->timer.callback = task_signal;
    return id;
}

extern "C" void task_first_run(TaskEntry entry, intptr_t arg1, intptr_t arg2) {
    context_task_started();
    entry(arg1, arg2);
    task_exit(); // an entry that returns ends its task all the same
}

void task_exit() {
    TaskSlot* slot = g_current;
    if (!slot) {
        fprintf(stderr, "task_exit() called in the kernel context\n");
        abort();
    }
    slot->node.unlink();
    if (slot->service_running) {
        *slot->service_running -= 1;
        slot->service_running = nullptr;
        slot->service = nullptr;
    }
    slot->timer.unlink();
    release_context(slot);
    slot->pending = 0;
    slot->wait_mask = 0;
    slot->state = TASK_FREE;
    g_dead_map = slot->stack_map;
    g_dead_map_len = slot->stack_map_len;
    slot->stack_map = nullptr;
    slot->stack_map_len = 0;
    switch_to_kernel_final(slot);
}

bool task_stack_check(const char* name, const StackWord* block, const StackWord* sp) {
    StackWord s = block[0];
    if (sp > block && sp < block + s) return true;
    printf("ERROR: stack overflow in task %s (need %lu, have %lu words)\n", name,
           static_cast<unsigned long>(block + s + 3 - sp), static_cast<unsigned long>(s));
    return false;
}

void task_schedule() {
    if (g_current) return; // the scheduler runs in the kernel context only
    TaskSlot* slot = ready_pop();
    if (!slot) return;
    Ticks t0 = clock_ticks();
    g_switched_in_ns = 0; // the slice begins at the task's first look at it
    g_current = slot;
    slot->state = TASK_RUNNING;
    StackWord* block = slot->stack;
    switch_to_task(slot);
    task_stack_check(slot->name, block, reinterpret_cast<const StackWord*>(block[1]));
    release_dead_stack();
    if (slot->state == TASK_FREE) slot->stack = nullptr;
    g_current = nullptr;
    clock_new_moment(); // the task may have run long: what follows reads the clock again
    Ticks ran = clock_ticks() - t0;
    if (ran > slot->tmax) slot->tmax = ran;
}

int task_ready_count() {
    return g_ready_count;
}

uint32_t task_wait(uint32_t mask, int32_t timeout) {
    TaskSlot* slot = g_current;
    if (!slot) return 0;
    if (timeout != 0) mask |= EV_TIMEOUT;
    uint32_t taken = slot->pending & mask;
    if (taken) {
        slot->pending &= ~taken;
        return taken;
    }
    if (mask & EV_MESSAGE) slot->mailbox = 0;
    slot->wait_mask = mask;
    g_global_wait_mask |= mask;
    if (timeout != 0) timer_arm(&slot->timer, static_cast<Ticks>(timeout));
    slot->state = TASK_WAITING;
    switch_to_kernel(slot);
    if (timeout != 0) slot->timer.unlink();
    taken = slot->pending & mask;
    slot->pending &= ~taken;
    slot->wait_mask = 0;
    return taken;
}

void task_signal(intptr_t id, intptr_t events) {
    TaskSlot* slot = live_slot(id);
    if (!slot) return;
    auto bits = static_cast<uint32_t>(events);
    slot->pending |= bits;
    if (bits & slot->wait_mask) wake_if_waiting(slot);
}

void task_broadcast(uint32_t events) {
    if (!(events & g_global_wait_mask)) return;
    for (int id = 0; id < g_slot_count; ++id) {
        TaskSlot* slot = &g_slots[id];
        if (slot->state == TASK_FREE || !(slot->wait_mask & events)) continue;
        slot->pending |= events;
        wake_if_waiting(slot);
    }
    g_global_wait_mask &= ~events;
}

bool task_slice_over() {
    if (!g_current) return false;
    int64_t now = clock_host_ns();
    if (g_switched_in_ns == 0) g_switched_in_ns = now; // no clock read at every switch
    return now - g_switched_in_ns >= TASK_SLICE_NS;
}

void task_yield() {
    TaskSlot* slot = g_current;
    if (!slot) return;
    slot->state = TASK_READY;
    ready_push(slot);
    switch_to_kernel(slot);
}

uint32_t task_take_events(uint32_t mask) {
    TaskSlot* slot = g_current;
    if (!slot) return 0;
    uint32_t taken = slot->pending & mask;
    slot->pending &= ~taken;
    return taken;
}

int task_current_id() {
    return g_current ? g_current->id : -1;
}

TaskSlot* task_slot(int id) {
    if (id < 0 || id >= TASK_MAX) return nullptr;
    return &g_slots[id];
}

int task_find(const char* name) {
    if (!name) return -1;
    for (int id = 0; id < g_slot_count; ++id) {
        const TaskSlot& slot = g_slots[id];
        if (slot.state != TASK_FREE && slot.name && strcmp(slot.name, name) == 0) return id;
    }
    return -1;
}

const char* task_name(int id) {
    if (id == -1) return "_Kernel_";
    if (id < 0 || id >= TASK_MAX || !g_slots[id].name) return "";
    return g_slots[id].name;
}

void task_set_ptype(uint32_t ptype, uint16_t psocket) {
    if (!g_current) return;
    g_current->ptype = ptype;
    g_current->psocket = psocket;
}

int task_find_by_ptype(uint32_t mask, uint16_t value) {
    for (int id = 0; id < g_slot_count; ++id) {
        const TaskSlot& slot = g_slots[id];
        if (slot.state != TASK_FREE && (slot.ptype & mask) && slot.psocket == value) return id;
    }
    return -1;
}

int task_waits_for(int id, uint32_t mask) {
    TaskSlot* slot = live_slot(id);
    return slot && (slot->wait_mask & mask) ? 1 : 0;
}

void task_set_service(int id, ServiceRecord* service, int* running) {
    if (TaskSlot* slot = live_slot(id)) {
        slot->service = service;
        slot->service_running = running;
    }
}

ServiceRecord* task_service(int id) {
    TaskSlot* slot = live_slot(id);
    return slot ? slot->service : nullptr;
}

bool task_context_provider_add(TaskContextProvider* provider) {
    return g_context_providers.add(provider);
}

void task_context_provider_remove(TaskContextProvider* provider) {
    g_context_providers.remove(provider);
}

void* task_context(int id) {
    TaskSlot* slot = live_slot(id);
    return slot ? slot->context : nullptr;
}
