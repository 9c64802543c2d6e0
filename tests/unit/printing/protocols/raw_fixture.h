// Fixture for raw TCP printing in-process: a network namespace of the process's own, a
// serial printer on a pseudo-terminal whose master side the test reads (and writes replies
// to), the printing layer started as the daemon starts it, and the main loop driven here.
#pragma once
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kernel/kernel.h"
#include "io/net.h"
#include "net_reset.h"
#include "params/params.h"
#include "printing/jobs/jobs.h"
#include "printing/lp/lp.h"
#include "printing/ports/ports_internal.h"
#include "printing/ports/serial/serial_port.h"
#include "printing/protocols/raw_tcp.h"
#include "device_root.h"
#include "job_event_log.h"

bool raw_netns_ready(); // the process entered a network namespace with lo up

// The printer side of the pseudo-terminal: a thread that collects every byte printed.
class PtyPrinter {
  public:
    bool open(const std::filesystem::path& link);
    void close();
    std::string printed();
    size_t printed_size();
    void reply(const std::string& bytes); // the printer sends bytes back
    void pause_reading(bool paused) { paused_ = paused; }

  private:
    void run();
    int master_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> paused_{false};
    std::mutex mutex_;
    std::string printed_;
};

class RawTcpTest : public ::testing::Test, protected TempDeviceRoot {
  protected:
    void SetUp() override;
    void TearDown() override;

    // One main-loop pass: timers, dispatcher, status poll, one scheduler turn.
    static void pass();
    static bool pump_until(const std::function<bool()>& done, int limit_ms = 10000);
    static void pump_for(int ms);

    // A TCP client connected to 127.0.0.1:port (non-blocking), or -1.
    static int connect_client(uint16_t port);
    // Sends all of data while the main loop runs.
    static bool send_all(int fd, const std::string& data);
    // Reads what the client has received so far (non-blocking); false at end of stream.
    static bool receive(int fd, std::string* into);
    // Pumps until the client's connection is closed by the device.
    static bool wait_closed(int fd, std::string* received, int limit_ms = 10000);

    // Finished jobs in the table, newest first.
    static std::vector<PrintJob*> finished_jobs();
    static int history_rows(); // TCP/IP rows of the plain-text history

    PtyPrinter printer_;
    ProductParams saved_product_{};
    ParamRecord saved_params_{};
};
