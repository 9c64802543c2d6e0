// Restart, factory reset and the end after a firmware write: one request, one task.
#include "runtime/shutdown.h"
#include "runtime/stop_steps.h"
#include "runtime/system.h"
#include "kernel/kernel.h"
#include "product/board_traits.h"
#include "storage/partition.h"
#include "platform/board_io.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void (*shutdown_exit)(int status) = exit;

namespace {

bool g_shutdown_pending = false;
int g_warm_start = -1; // the boot state once asked: 1 warm, 0 cold, -1 not yet asked

void stop_state(int32_t value) {
    if (g_board_fd >= 0) devio_ioctl(g_board_fd, GPIO_SET_STOP_STATE, &value);
}

void erase_param_file(int handle) {
    char* blank = static_cast<char*>(malloc(PARAM_FILE_SIZE + 1));
    if (blank && handle >= 0) {
        memset(blank, 0xFF, PARAM_FILE_SIZE);
        partition_seek(handle, 0, PARTITION_SEEK_SET);
        partition_write(handle, blank, PARAM_FILE_SIZE, 0);
    }
    free(blank);
    unlink(sys_path("/etc/life").c_str());
    unlink(sys_path("/etc/crash").c_str());
}

void end_process(int status) {
    fflush(nullptr);
    shutdown_exit(status);
}

} // namespace

// Waits for the single-opener parameter partition; a firmware write in progress holds it.
// Every retry waits at least one tick, and open errors (the partition is not held) end the
// wait after a few tries, so the shutdown never spins or hangs on a broken file.
int shutdown_open_param_partition(int mode) {
    int errors = 0;
    for (;;) {
        int handle = partition_open(PARTITION_PARAMS | PARTITION_WRITE);
        if (mode != SHUTDOWN_FIRMWARE) task_wait(0, 150);
        if (handle >= 0) return handle;
        if (partition_mode() == 0 && ++errors >= SHUTDOWN_OPEN_ERROR_TRIES) {
            fprintf(stderr, "shutdown: parameter partition not opened\n");
            return -1;
        }
        if (mode == SHUTDOWN_FIRMWARE) task_wait(0, 1);
    }
}

void shutdown_task(intptr_t mode, intptr_t) {
    const BoardTraits& board = board_traits();
    // The cancel phase refuses an image still arriving, which would hold the partition
    // waited for below.
    stop_steps_run(StopPhase::Cancel, StopPhase::JobTable);
    if (g_board_fd >= 0 && board.stop_state_at_start) {
        stop_state(-1);
        task_wait(0, 1);
    }
    int handle = shutdown_open_param_partition(static_cast<int>(mode));
    stop_steps_run(StopPhase::Announcements, StopPhase::PrinterStatus);
    if (board.stop_state_at_end) stop_state(2);
    if (mode == SHUTDOWN_FIRMWARE) {
        end_process(2);
        return;
    }
    if (mode == SHUTDOWN_FACTORY) erase_param_file(handle);
    stop_steps_run(StopPhase::Frames, StopPhase::Frames);
    partition_close(handle);
    if (g_board_fd >= 0) {
        devio_close(g_board_fd);
        g_board_fd = -1;
    }
    // Made only when missing (O_EXCL): a marker found at the start is left as it is.
    int fd = open(sys_path("/var/warmstart").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) close(fd);
    unlink(sys_path("/tmp/alive").c_str());
    end_process(1);
}

void shutdown_state_reset() {
    g_shutdown_pending = false;
    g_warm_start = -1;
}

bool shutdown_pending() {
    return g_shutdown_pending;
}

void system_shutdown(int mode) {
    if (mode == SHUTDOWN_NONE) return;
    if (!g_shutdown_pending) {
        g_shutdown_pending = true;
        task_create(shutdown_task, 4096, mode, 0, "shutdown");
    }
    if (task_current_id() >= 0) task_exit();
}

// The boot state is that of this start: decided and printed at the first ask (a start step
// asks), so the marker the stop makes never turns it, and it is printed once.
int is_warm_start() {
    if (g_warm_start < 0) {
        struct stat st;
        g_warm_start = stat(sys_path("/var/warmstart").c_str(), &st) == 0;
        printf("is%sStart\n", g_warm_start ? "warm" : "cold");
    }
    return g_warm_start;
}
