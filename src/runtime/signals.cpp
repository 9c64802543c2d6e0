// Signal handlers and the crash dump of fatal signals.
// The handlers use only async-signal-safe calls: write, open, read, pipe, close, _exit.
#include "runtime/system.h"

#include "runtime/crash_regs.h"
#include "runtime/log_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

volatile sig_atomic_t g_sigpipe_count = 0;
volatile sig_atomic_t g_restart_requested = 0;

namespace {

void write_all(int fd, const char* data, size_t len) {
    size_t off = 0;
    while (off < len) {
        ssize_t n = write(fd, data + off, len - off);
        if (n <= 0) break;
        off += size_t(n);
    }
}

// To fd and to the -o log file when there is one.
void write_logged(int fd, const char* data, size_t len) {
    write_all(fd, data, len);
    if (log_file_fd() >= 0) write_all(log_file_fd(), data, len);
}

// Fixed-size text assembled without stdio or malloc.
struct SafeText {
    char buf[256];
    size_t len = 0;
    SafeText& str(const char* s) {
        while (*s && len < sizeof buf)
            buf[len++] = *s++;
        return *this;
    }
    SafeText& hex(uint64_t v, int digits) { // 64 bits: the fault address has 16 digits
        for (int i = digits - 1; i >= 0 && len < sizeof buf; --i)
            buf[len++] = "0123456789abcdef"[(v >> (4 * i)) & 0xF];
        return *this;
    }
    SafeText& dec(long v) {
        char tmp[24];
        int n = 0;
        unsigned long u = v < 0 ? -static_cast<unsigned long>(v) : v;
        do
            tmp[n++] = char('0' + u % 10);
        while ((u /= 10) && n < 23);
        if (v < 0) tmp[n++] = '-';
        while (n && len < sizeof buf)
            buf[len++] = tmp[--n];
        return *this;
    }
    void flush() {
        write_logged(STDOUT_FILENO, buf, len);
        len = 0;
    }
};

constexpr int kWordDigits = 2 * sizeof(unsigned long);

} // namespace

void crash_dump_register(const char* name, unsigned long value) {
    SafeText t;
    char padded[11];
    size_t n = strlen(name);
    memset(padded, ' ', 10);
    memcpy(padded, name, n < 10 ? n : 10);
    padded[10] = 0;
    t.str(padded).str("=").hex(value, kWordDigits).str("\n").flush();
}

namespace {

// Copies one word of our own memory without faulting when the address is unmapped. Where
// process_vm_readv is missing (a kernel built without it, or an emulator) the kernel copies
// the word into a pipe instead (EFAULT when unmapped) and it is read back.
bool read_word_safely(int pipe_fds[2], unsigned long address, unsigned long* word) {
    struct iovec local = {word, sizeof *word};
    struct iovec remote = {reinterpret_cast<void*>(address), sizeof *word};
    ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (n == static_cast<ssize_t>(sizeof *word)) return true;
    if (n >= 0 || errno != ENOSYS) return false;
    if (write(pipe_fds[1], reinterpret_cast<const void*>(address), sizeof *word) !=
        static_cast<ssize_t>(sizeof *word))
        return false;
    return read(pipe_fds[0], word, sizeof *word) == static_cast<ssize_t>(sizeof *word);
}

void dump_stack(unsigned long sp) {
    SafeText t;
    t.str("\nStack: \n").flush();
    int pipe_fds[2] = {-1, -1};
    if (pipe(pipe_fds) != 0) pipe_fds[0] = pipe_fds[1] = -1;
    constexpr int kWords = 512 / sizeof(unsigned long);
    for (int i = 0; i < kWords; ++i) {
        unsigned long address = sp + i * sizeof(unsigned long);
        if (i % 4 == 0) t.str("\n").hex(address, kWordDigits).str(": ");
        unsigned long word = 0;
        if (!read_word_safely(pipe_fds, address, &word)) {
            t.str("????????").flush();
            break;
        }
        t.hex(word, kWordDigits).str(" ").flush();
    }
    t.str("\n").flush();
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

void dump_maps() {
    int fd = open("/proc/self/maps", O_RDONLY);
    if (fd < 0) return;
    char piece[256];
    ssize_t n;
    while ((n = read(fd, piece, 255)) > 0)
        write_logged(STDOUT_FILENO, piece, size_t(n));
    close(fd);
}

// Room for the handler when a task stack ran into its guard page.
alignas(16) char g_alt_stack[64 * 1024];

} // namespace

void crash_dump(int sig, siginfo_t* info, void* context) {
    SafeText t;
    t.str("Signal ")
        .dec(sig)
        .str(", errno ")
        .dec(info->si_errno)
        .str(", code ")
        .dec(info->si_code)
        .str(", addr ")
        .hex(reinterpret_cast<unsigned long>(info->si_addr), 16)
        .str("\n")
        .flush();
    unsigned long sp = crash_dump_registers(static_cast<const ucontext_t*>(context));
    dump_stack(sp);
    dump_maps();
    // The system call itself: a library's exit hooks (a leak check, say) could wait on a lock
    // that the interrupted code holds.
    syscall(SYS_exit_group, 0);
}

void signal_handler(int sig) {
    switch (sig) {
    case SIGINT: {
        static const char msg[] = "###### SIGINT ########\n";
        write_logged(STDERR_FILENO, msg, sizeof msg - 1);
        g_restart_requested = 1;
        break;
    }
    case SIGPIPE:
        g_sigpipe_count = g_sigpipe_count + 1;
        break;
    default:
        break; // SIGTERM, SIGUSR1 and SIGUSR2 are ignored
    }
}

void signals_install() {
    stack_t alt = {};
    alt.ss_sp = g_alt_stack;
    alt.ss_size = sizeof g_alt_stack;
    sigaltstack(&alt, nullptr);

    static const struct {
        int sig;
        const char* failure;
    } fatal[] = {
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
