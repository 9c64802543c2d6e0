// Fixture for component tests: the process runs in a network namespace of its own (so fixed
// ports never clash), the kernel and the dispatcher start clean, and the test drives the
// main-loop steps itself.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kernel/kernel.h"
#include "io/net.h"
#include "net_reset.h"

// True when the process could enter its own network namespace with lo up.
bool netns_ready();
const std::string& netns_failure();

// A DEVICE_ROOT of its own for the process, with /var/tmp in it.
const std::string& test_device_root();

class NetTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // One main-loop pass: due timers, one dispatcher pass, one scheduler turn.
    static void pass();
    // Passes until `done` holds or `limit_ms` of wall time went by; returns `done`.
    static bool pump_until(const std::function<bool()>& done, int limit_ms = 5000);
    // Passes for about `ms` of wall time.
    static void pump_for(int ms);
    // Writes all of `data` to a non-blocking descriptor, running passes while it is full.
    static bool feed(int fd, const std::string& data);
};

// Same, for tests that need loopback in the namespace.
class NetnsTest : public NetTest {
  protected:
    void SetUp() override;
};

// Tasks started by a test's services so far (0 at each test's start).
extern int g_tasks_started;
// A service task: counts itself in g_tasks_started, reads lines until the peer closes, ends.
void hold_until_closed(intptr_t socket, intptr_t);

// A heap Socket over a connected stream descriptor, made non-blocking.
Socket* socket_for(int fd, int family = AF_UNIX);

// A listening IPv4 TCP socket on 127.0.0.1:port, or -1.
int tcp_listener(uint16_t port);

// A blocking IPv4 TCP client connected to 127.0.0.1:port, or -1.
int tcp_client(uint16_t port);
// The same from `source`, another loopback address (127.0.0.2, ...).
int tcp_client_from(uint16_t port, const char* source);
