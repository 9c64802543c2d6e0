// Signal handlers and the crash dump of fatal signals.
// The handlers use only async-signal-safe calls: write, open, read, close, _exit.
#include "core/system/system.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

// Turns a fatal signal into a text dump on standard output and other signals into flags or counts.
// signals_install puts crash_dump on the fatal signals and signal_handler on SIGTERM. crash_dump
// prints the signal, then the registers, whose stack pointer feeds dump_stack, then the memory
// map, and exits. Its text is assembled in SafeText objects on the handler's stack, because malloc
// or stdio could hang on a lock that the interrupted code holds.
volatile sig_atomic_t g_sigpipe_count = 0;
volatile sig_atomic_t g_restart_requested = 0;

namespace {

// Fixed-size text assembled without stdio or malloc.
struct SafeText {
    // Holds no terminating zero; text past 256 bytes is dropped, so longer output needs a flush in
    // between.
    char buf[256];
    size_t len = 0;
    SafeText& str(const char* s) {
        while (*s && len < sizeof buf) buf[len++] = *s++;
        return *this;
    }
    // Writes a fixed number of digits, highest first: hex(0x1f, 4) gives 001f.
    SafeText& hex(unsigned long v, int digits) {
        for (int i = digits - 1; i >= 0 && len < sizeof buf; --i)
            buf[len++] = "0123456789abcdef"[(v >> (4 * i)) & 0xF];
        return *this;
    }
    SafeText& dec(long v) {
        char tmp[24];
        int n = 0;
        // Negated as unsigned because -LONG_MIN overflows a long. Digits are collected backwards:
        // -42 fills tmp with 2, 4, - and is copied out from the end.
        unsigned long u = v < 0 ? -static_cast<unsigned long>(v) : v;
        do tmp[n++] = char('0' + u % 10);
        while ((u /= 10) && n < 23);
        if (v < 0) tmp[n++] = '-';
        while (n && len < sizeof buf) buf[len++] = tmp[--n];
        return *this;
    }
    void flush(int fd = STDOUT_FILENO) {
        // write may take only part of the text, so the rest is sent again; an error drops it. len
        // returns to 0 so the same object can be refilled.
        size_t off = 0;
        while (off < len) {
            ssize_t n = write(fd, buf + off, len - off);
            if (n <= 0) break;
            off += n;
        }
        len = 0;
    }
};

constexpr int kWordDigits = 2 * sizeof(unsigned long);

void dump_register(const char* name, unsigned long value) {
    SafeText t;
    char padded[11];
    size_t n = strlen(name);
    memset(padded, ' ', 10);
    memcpy(padded, name, n < 10 ? n : 10);
    padded[10] = 0;
    t.str(padded).str("=").hex(value, kWordDigits).str("\n").flush();
}

// Returns the interrupted stack pointer for dump_stack, or 0 where the processor is neither of the
// two.
unsigned long dump_registers(const ucontext_t* uc) {
#if defined(__x86_64__)
    const greg_t* g = uc->uc_mcontext.gregs;
    dump_register("trap_no", g[REG_TRAPNO]);
    dump_register("error_code", g[REG_ERR]);
    dump_register("oldmask", g[REG_OLDMASK]);
    static const struct { const char* name; int reg; } regs[] = {
        {"r8", REG_R8},   {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11},
        {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14}, {"r15", REG_R15},
        {"rdi", REG_RDI}, {"rsi", REG_RSI}, {"rbp", REG_RBP}, {"rbx", REG_RBX},
        {"rdx", REG_RDX}, {"rax", REG_RAX}, {"rcx", REG_RCX}, {"rsp", REG_RSP},
        {"rip", REG_RIP}, {"eflags", REG_EFL},
    };
    for (const auto& r : regs) dump_register(r.name, g[r.reg]);
    dump_register("fault_addr", g[REG_CR2]);
    return g[REG_RSP];
#elif defined(__aarch64__)
    const mcontext_t& m = uc->uc_mcontext;
    char name[4] = {'x', 0, 0, 0};
    for (int i = 0; i < 31; ++i) {
        // Register 7 gives x7, as the zero in name[2] ends the text early; 12 gives x12.
        name[1] = char(i < 10 ? '0' + i : '0' + i / 10);
        name[2] = char(i < 10 ? 0 : '0' + i % 10);
        dump_register(name, m.regs[i]);
    }
    dump_register("sp", m.sp);
    dump_register("pc", m.pc);
    dump_register("pstate", m.pstate);
    dump_register("fault_addr", m.fault_address);
    return m.sp;
#else
    return 0;
#endif
}

// Copies one word of our own memory without faulting when the address is unmapped.
bool read_word_safely(unsigned long address, unsigned long* word) {
    struct iovec local = {word, sizeof *word};
    struct iovec remote = {reinterpret_cast<void*>(address), sizeof *word};
    // The kernel does the copy and reports an unmapped address as -1, where a plain load would
    // raise a second SIGSEGV inside the handler.
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == sizeof *word;
}

void dump_stack(unsigned long sp) {
    SafeText t;
    t.str("\nStack: \n").flush();
    constexpr int kWords = 512 / sizeof(unsigned long);
    for (int i = 0; i < kWords; ++i) {
        // The stack grows downwards, so the live frames lie from sp upwards: on a 64-bit host 64
        // words of 8 bytes, four to a row.
        unsigned long address = sp + i * sizeof(unsigned long);
        if (i % 4 == 0) t.str("\n").hex(address, kWordDigits).str(": ");
        unsigned long word = 0;
        if (!read_word_safely(address, &word)) {
            t.str("????????").flush();
            break;
        }
        t.hex(word, kWordDigits).str(" ").flush();
    }
    t.str("\n").flush();
}

void dump_maps() {
    int fd = open("/proc/self/maps", O_RDONLY);
    if (fd < 0) return;
    char piece[256];
    ssize_t n;
    while ((n = read(fd, piece, 255)) > 0) {
        ssize_t off = 0;
        while (off < n) {
            ssize_t w = write(STDOUT_FILENO, piece + off, n - off);
            if (w <= 0) break;
            off += w;
        }
    }
    close(fd);
}

// Room for the handler when a task stack ran into its guard page.
alignas(16) char g_alt_stack[64 * 1024];

} // namespace

void crash_dump(int sig, siginfo_t* info, void* context) {
    SafeText t;
    t.str("Signal ").dec(sig).str(", errno ").dec(info->si_errno).str(", code ").dec(info->si_code)
        .str(", addr ").hex(reinterpret_cast<unsigned long>(info->si_addr), 16).str("\n").flush();
    unsigned long sp = dump_registers(static_cast<const ucontext_t*>(context));
    dump_stack(sp);
    dump_maps();
    // Returning from a fault would run the faulting instruction again. _exit also skips atexit
    // handlers and stdio buffers, which may be in a broken state.
    _exit(0);
}

void signal_handler(int sig) {
    switch (sig) {
    case SIGINT: {
        static const char msg[] = "###### SIGINT ########\n";
        ssize_t ignored = write(STDERR_FILENO, msg, sizeof msg - 1);
        (void)ignored;
        g_restart_requested = 1;
        break;
    }
    case SIGPIPE: g_sigpipe_count = g_sigpipe_count + 1; break;
    default: break; // SIGTERM, SIGUSR1 and SIGUSR2 are ignored
    }
}

void signals_install() {
    stack_t alt = {};
    alt.ss_sp = g_alt_stack;
    alt.ss_size = sizeof g_alt_stack;
    // Applies to the calling thread only, and only to handlers installed with SA_ONSTACK. Without
    // it a stack overflow leaves no room for the handler's frame, and the process dies with no
    // dump.
    sigaltstack(&alt, nullptr);

    static const struct { int sig; const char* failure; } fatal[] = {
        {SIGSEGV, "SIGSEGV fail to install"}, {SIGILL, "SIGILL fail to install"},
        {SIGABRT, "SIGABRT fail to install"}, {SIGFPE, "SIGFPE fail to install"},
        {SIGSEGV, "SIGSEGV fail to install"}, {SIGBUS, "SIGBUS fail to install"},
        {SIGSYS, "SIGSYS fail to install"},   {SIGXCPU, "SIGXCPU fail to install"},
        {SIGIOT, "SIGIOT fail to install"},   {SIGXFSZ, "SIGXFSZ fail to install"},
    };
    struct sigaction sa = {};
    sa.sa_sigaction = crash_dump;
    sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (const auto& f : fatal) {
        if (sigaction(f.sig, &sa, nullptr) != 0) {
            perror(f.failure);
            return;
        }
    }
    struct sigaction plain = {};
    plain.sa_handler = signal_handler;
    sigemptyset(&plain.sa_mask);
    if (sigaction(SIGTERM, &plain, nullptr) != 0) perror("SIGTERM fail to install");
}
