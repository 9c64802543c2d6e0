// Public interface of the cooperative task kernel: tick clock, timers, intrusive list
// nodes, task table, events, message/record queues, mailbox and TaskLock.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/buffer.h"

using Ticks = int64_t; // 10 ms ticks
using TaskEntry = void (*)(intptr_t arg1, intptr_t arg2);

constexpr int TASK_MAX = 48;
constexpr int TICKS_PER_SECOND = 100;

// TaskEvents bits owned by the kernel and the socket layer; other bits belong to
// the subsystems that post them.
enum TaskEventBits : uint32_t {
    EV_TIMEOUT = 0x1,
    EV_RECORD = 0x2,
    EV_PORT_IO = 0x4,
    EV_FRAME_SENT = 0x8,
    TCP_OK = 0x100,
    TCP_ERR = 0x200,
    TCP_HUP = 0x400,
    EV_LINE_PORT = 0x800,
    EV_TBCP = 0x1000,
    EV_TYPEB = 0x10000,
    EV_RAWTCP = 0x200000,
    EV_PORTS_STOP = 0x400000,
    EV_MESSAGE = 0x800000,
    EV_ADDR_LEASED = 0x1000000,
    EV_JOB_CANCEL = 0x2000000,
    EV_PORT_DATA = 0x4000000,
    EV_ARP_REPLY = 0x10000000,
    EV_JOB_ENDED = 0x20000000,
    EV_LINK_CHANGE = 0x40000000,
};

// ---- Clock -------------------------------------------------------------------
// Reuses a reading younger than a millisecond (see clock_cache.h), else reads the board.
Ticks clock_ticks();
// Drops that reading: the next clock_ticks reads the board (the main loop, after it slept).
void clock_forget();
void clock_init();
Ticks clock_start_ticks();
Ticks clock_uptime();
// Replaces the tick source (tests drive time with it); nullptr restores the board/times() clock.
void clock_set_source(Ticks (*source)());

// ---- Node: intrusive doubly linked list node and list head -----------------------
struct Node {
    Node* next;
    Node* prev;
    intptr_t linked; // own address while on a list, 0 otherwise

    Node();
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    void init_head();                  // empty list head: next = prev = this
    bool link(Node* next, Node* prev); // false (with a message) when already linked
    void unlink();
    static bool append(Node* head, Node* node); // link at the tail
    bool empty() const { return next == this; }
    void clear();        // list head: unlink every node, oldest first; the head stays usable
    void destroy_list(); // list head: clear, then unlink itself
};

// ---- Timers -----------------------------------------------------------------
using TimerCallback = void (*)(intptr_t arg1, intptr_t arg2);

struct Timer : Node {
    Ticks timeout = 0;
    Ticks deadline = 0;
    intptr_t arg2 = 0;
    intptr_t arg1 = 0;
    TimerCallback callback = nullptr;
};

Node* timer_list();                          // the one timer list head
void timer_arm(Timer* timer, Ticks timeout); // deadline = now + timeout, sorted insert
void timer_list_run(Node* head, Ticks now);
Ticks timers_run(Ticks now);
// Deadline of the earliest armed timer, or INT64_MAX when none (lets the main loop sleep).
Ticks timer_next_deadline();

// ---- Tasks ------------------------------------------------------------------
struct ServiceRecord; // dispatcher service (io)
struct TaskSlot;

// What every task gets beside its stack from a layer above (the raw-frame context): made
// when the task is created (null fails the creation), given back to the same provider when
// the task ends. The first provider added gives it; with none, tasks get no context.
struct TaskContextProvider : Node {
    void* (*create)(int task_id) = nullptr;
    void (*destroy)(void* context) = nullptr;
};
bool task_context_provider_add(TaskContextProvider* provider);
void task_context_provider_remove(TaskContextProvider* provider);

// Both mark every slot free; a slot still holding a task gives back its stack, context and
// timer, and the ready queue is emptied (kernel context only). Tests start from here.
void task_kernel_init();
void task_kernel_reset();
int task_create(TaskEntry entry, int stack_arg, intptr_t arg1, intptr_t arg2, const char* name);
[[noreturn]] void task_exit();
uint32_t task_wait(uint32_t mask, int32_t timeout);
void task_signal(intptr_t id, intptr_t events); // timer callback signature compatible
void task_broadcast(uint32_t events);
void task_yield();
// Whether the current task has run for a time slice (2 ms) since it was last switched in: a
// loop that never has to wait yields then, so that the others and the dispatcher get a turn.
bool task_slice_over();
void task_post(int id, uint32_t type, uint32_t value);
int32_t task_receive(uint32_t type, int32_t timeout);
int task_post_record(int id, const Buffer* record);
int task_get_record(Buffer* record);
void task_mailbox_post(int id, intptr_t word);
uint32_t task_take_events(uint32_t mask);
int task_current_id();
TaskSlot* task_slot(int id);
int task_find(const char* name);
const char* task_name(int id);
void task_set_ptype(uint32_t ptype, uint16_t psocket);
int task_find_by_ptype(uint32_t mask, uint16_t value);
int task_waits_for(int id, uint32_t mask);
// The service a task serves; the task lowers `*running` when it ends.
void task_set_service(int id, ServiceRecord* service, int* running);
ServiceRecord* task_service(int id);
void* task_context(int id);
void task_schedule();
int task_ready_count(); // tasks queued ready (the main loop sleeps only when 0)
int task_stats_page(char* buffer, size_t capacity, int mode);

// ---- TaskLock ---------------------------------------------------------------
struct TaskLock {
    int32_t count = 0;
    int32_t wpos = 0;
    int32_t rpos = 0;
    int32_t queued = 0;
    int32_t ring[9] = {};
};

bool lock_take(TaskLock* lock, int32_t timeout); // raise count, wait when held
int lock_wait(TaskLock* lock, int32_t timeout);
void lock_release(TaskLock* lock);

#include "kernel/task_slot.h"
