// Public interface of the cooperative task kernel: tick clock, timers, intrusive list
// nodes, task table, events, message/record queues, mailbox and TaskLock.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/bit_list.h"
#include "base/buffer.h"

using Ticks = int64_t; // 10 ms ticks
using TaskEntry = void (*)(intptr_t arg1, intptr_t arg2);

constexpr int TASK_MAX = 48;
constexpr int TICKS_PER_SECOND = 100;

// TaskEvents: the one table of event bits. The kernel owns the time-out, record and message
// bits, the socket layer the TCP_ bits; every other bit belongs to the subsystem named beside
// it. A subsystem that means the same as an entry uses that entry (an alias names it and says
// why), never a literal of its own. The enum and the check below are both made from this list,
// so a new entry is checked with the others.
// clang-format off
#define TASK_EVENT_LIST(X) \
    X(EV_TIMEOUT, 0x1)            /* kernel: the wait's time ran out */ \
    X(EV_RECORD, 0x2)             /* kernel: a record was queued for the task */ \
    X(EV_PORT_IO, 0x4)            /* ports and ThinPrint: a write went out, room in a queue */ \
    X(EV_FRAME_SENT, 0x8)         /* net: a raw frame was sent */ \
    X(EV_MDNS_RESTART, 0x10)      /* mDNS responder: probe again on the new address */ \
    X(EV_PORTD_WAKE, 0x20)        /* port daemon: a printer left its IEEE 1284.4 session */ \
    X(EV_DOT4_CREDIT, 0x40)       /* IEEE 1284.4 channel: the printer gave credit */ \
    X(TCP_OK, 0x100)              /* socket layer: readable or writable */ \
    X(TCP_ERR, 0x200)             /* socket layer: error */ \
    X(TCP_HUP, 0x400)             /* socket layer: hang-up */ \
    X(EV_LINE_PORT, 0x800)        /* line and card ports, with EV_PORT_IO: a record was written */ \
    X(EV_TBCP, 0x1000)            /* TBCP reply filter: the printer ended a job */ \
    X(EV_TYPEB, 0x10000)          /* Type-B card: a reply or trap arrived */ \
    X(EV_PORT_CHANGED, 0x20000)   /* SNMP printer channel: the port's active object was set */ \
    X(EV_FW_CANCEL, 0x80000)      /* firmware: the update was canceled */ \
    X(EV_PORT_FREED, 0x100000)    /* printing: a port's claim was released (broadcast) */ \
    X(EV_RAWTCP, 0x200000)        /* raw TCP print server: the port device is writable */ \
    X(EV_PORTS_STOP, 0x400000)    /* ports: stop (the port daemon and the port tasks) */ \
    X(EV_MESSAGE, 0x800000)       /* kernel: a message or mailbox word */ \
    X(EV_ADDR_LEASED, 0x1000000)  /* DHCP or BOOTP: an address was taken (broadcast) */ \
    X(EV_JOB_CANCEL, 0x2000000)   /* jobs: canceled or aborted; ends task_receive, lock_wait */ \
    X(EV_PORT_DATA, 0x4000000)    /* ports: data received from the port */ \
    X(EV_POP3_NOW, 0x8000000)     /* mail: poll now (not EV_JOB_ENDED: its jobs wait for that) */ \
    X(EV_ARP_REPLY, 0x10000000)   /* ARP: a reply was seen (broadcast) */ \
    X(EV_JOB_ENDED, 0x20000000)   /* jobs: a job ended, to the accounting task */ \
    X(EV_LINK_CHANGE, 0x40000000) /* net: the link changed (broadcast) */
// clang-format on

#define TASK_EVENT_ENUM_ENTRY(name, bit) name = bit,
enum TaskEventBits : uint32_t { TASK_EVENT_LIST(TASK_EVENT_ENUM_ENTRY) };
#undef TASK_EVENT_ENUM_ENTRY

// Every entry of the list once: the check below keeps the bits single and apart.
#define TASK_EVENT_NAME(name, bit) name,
inline constexpr TaskEventBits TASK_EVENT_TABLE[] = {TASK_EVENT_LIST(TASK_EVENT_NAME)};
#undef TASK_EVENT_NAME
static_assert(bits_apart(TASK_EVENT_TABLE, sizeof TASK_EVENT_TABLE / sizeof TASK_EVENT_TABLE[0]),
              "two TaskEvents entries share a bit");

// ---- Clock -------------------------------------------------------------------
// Reuses a reading younger than a millisecond while the board clock was not changed by hand
// (see clock_cache.h), else reads the board; within one moment, reuses it while the host's
// coarse clock stays.
Ticks clock_ticks();
// Begins a new moment: the loop woke from a wait, or a task returned to the scheduler, so the
// next clock_ticks() reads the host clock again, unless the coarse clock shows that the last
// reading's tick cannot have ended.
void clock_new_moment();
// The host's monotonic time (ns), read now.
int64_t clock_host_ns();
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
// the task ends. One provider gives it (a second is refused); with none, tasks get no context.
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
// Whether the current task has run for a time slice (0.5 ms) since it was last switched in: a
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
