// Runs the policy loader as a child process with a time limit. The daemon thread never waits
// for it: inside a task the runner sleeps a tick between looks, and a loader that is still
// running when its time is up is killed.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "net/ipsec/ipsec.h"
#include "platform/platform.h"

namespace {

constexpr const char* LOADER = "/flash/setkey";
constexpr size_t READ_PIECE = 128;

// A tick's pause: the task sleeps; outside a task (tests) the thread sleeps a moment.
void pause_a_tick() {
    if (task_current_id() >= 0) {
        task_wait(0, 1);
        return;
    }
    timespec t{0, 2 * 1000 * 1000};
    nanosleep(&t, nullptr);
}

[[noreturn]] void run_child(char* const* argv, int out_fd) {
    if (out_fd >= 0 && dup2(out_fd, 1) < 0) _exit(-1);
    // The daemon's sockets and files stay with the daemon.
    for (int fd = 3; fd < 1024; ++fd)
        close(fd);
    execv(argv[0], argv);
    _exit(-1);
}

// Reads what is there without waiting; false once the pipe has ended.
bool read_available(int fd, char* out, size_t capacity, size_t* length) {
    char piece[READ_PIECE];
    while (true) {
        ssize_t n = read(fd, piece, sizeof piece);
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN || errno == EINTR;
        size_t room = capacity > *length + 1 ? capacity - *length - 1 : 0;
        size_t take = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
        memcpy(out + *length, piece, take);
        *length += take;
        out[*length] = '\0';
    }
}

} // namespace

int setkey_run(const char* const* args, char* out, size_t capacity, size_t* length, int limit_ms) {
    size_t got = 0;
    if (out && capacity) out[0] = '\0';
    int pipe_fds[2] = {-1, -1};
    if (out && pipe2(pipe_fds, O_CLOEXEC) != 0) {
        fprintf(stderr, "%s() pipe(): %m\n", "call_setkey");
        return -1;
    }
    std::string program = sys_path(LOADER);
    std::vector<char*> argv; // made before the fork: the child only executes
    argv.push_back(program.data());
    for (const char* const* a = args; *a; ++a)
        argv.push_back(const_cast<char*>(*a));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        fprintf(stderr, "%s() vfork(): %m\n", "setkey_run");
        if (out) {
            close(pipe_fds[0]);
            close(pipe_fds[1]);
        }
        return -1;
    }
    if (pid == 0) run_child(argv.data(), pipe_fds[1]);
    if (out) {
        close(pipe_fds[1]);
        fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    bool open = out != nullptr;
    bool exited = false;
    int status = 0;
    int result = -2;
    while (true) {
        if (open) open = read_available(pipe_fds[0], out, capacity, &got);
        if (!exited) {
            pid_t done = waitpid(pid, &status, WNOHANG);
            if (done < 0 && errno != EINTR) {
                fprintf(stderr, "%s() waitpid(%d): %m\n", "setkey_run", static_cast<int>(pid));
                result = -1;
                break;
            }
            exited = done == pid;
        }
        if (exited && !open) {
            result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            fprintf(stderr, "%s() %s still running after %d ms: killed\n", "setkey_run", LOADER,
                    limit_ms);
            if (!exited) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
            break;
        }
        pause_a_tick();
    }
    if (out) close(pipe_fds[0]);
    if (length) *length = got;
    return result;
}
