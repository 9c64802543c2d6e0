/*
 * Runs raw TCP print jobs from client socket to printed bytes inside the test process. A global
 * environment first moves the process into a network namespace of its own, and the fixture then
 * links a pseudo-terminal in as the serial device, sets the global parameters and starts the
 * printing layer. A reader thread collects the output under a mutex while the test thread drives
 * the main loop through pump_until. The client helpers use non-blocking sockets, because the
 * device's tasks run only when that same thread makes a pass. TearDown stops the tasks before it
 * destroys the port, and restores the saved globals near the end.
 */
#include "raw_fixture.h"
#include "kernel_clock.h"
#include "loop_pass.h"
#include "loopback.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>

namespace {

// Set once before the first test; when it stays false, each test of the fixture is skipped.
bool g_netns = false;

class NetnsEnvironment : public ::testing::Environment {
  public:
    // unshare moves only the calling thread, so it has to run before any printer thread is
    // started; threads created later inherit the namespace.
    void SetUp() override { g_netns = unshare(CLONE_NEWNET) == 0 && bring_lo_up(); }
};

// Registered during static initialisation, ahead of the test run. GoogleTest owns the object and
// deletes it.
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new NetnsEnvironment);

} // namespace

bool raw_netns_ready() {
    return g_netns;
}

// ---- PtyPrinter --------------------------------------------------------------------------------

bool PtyPrinter::open(const std::filesystem::path& link) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    // The slave side can't be opened until it has been granted and unlocked.
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
    std::error_code ec;
    std::filesystem::create_symlink(ptsname(master_), link, ec);
    if (ec) return false;
    stop_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

void PtyPrinter::close() {
    // The thread is joined before the descriptor is closed, so it can't read from a number that
    // has since been reused.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

void PtyPrinter::run() {
    char buf[65536];
    while (!stop_) {
        // While paused, the bytes stay in the terminal's buffer, which fills up until the device's
        // writes find no room.
        if (paused_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        pollfd p{master_, POLLIN, 0};
        // The short timeout lets the thread notice stop_ and paused_ within about 5 ms.
        if (poll(&p, 1, 5) <= 0) continue;
        ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            printed_.append(buf, size_t(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
            break;
        } else if (n <= 0) {
            // The master reads EIO while nobody has the slave open, and poll then returns at once.
            // The sleep keeps that from becoming a busy loop until the port is opened again.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

std::string PtyPrinter::printed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return printed_;
}

size_t PtyPrinter::printed_size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return printed_.size();
}

void PtyPrinter::reply(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

// ---- RawTcpTest --------------------------------------------------------------------------------

void RawTcpTest::SetUp() {
    // Skipping here leaves root_ empty, which makes TearDown return early and not copy the
    // unfilled saved parameters over the globals.
    if (!raw_netns_ready()) GTEST_SKIP() << "needs root for a network namespace";
    ASSERT_TRUE(make_root({"dev", "var"}));
    ASSERT_TRUE(printer_.open(root_ / "dev/ttyS1"));

    saved_product_ = g_product;
    saved_params_ = g_params;
    snprintf(g_product.device_types, sizeof g_product.device_types, "%s", "S");
    g_product.printer_ports = 1;
    // All eight logical printers are cleared first, so just the two given ports below are served
    // and raw_tcp_init must return 2.
    for (int k = 0; k < 8; ++k) {
        LpParams& lp = g_params.lp[k];
        lp = LpParams{};
        lp.prt_port = 0;
        lp.tcp_port = 0;
        lp_set_page_flags(k, 0);
    }
    g_params.lp[0].tcp_port = 9100;
    g_params.lp[1].tcp_port = 9101; // a second logical printer on the same printer port
    PpParams& pp = g_params.pp[0];
    pp.baudrate = 115200;
    pp.parity = const_cast<char*>("none");
    pp.databits = 8;
    pp.stopbits = 1;
    pp.flowcontrol = const_cast<char*>("none");
    pp.critical_error = 0xc301;
    pp.p1284_4 = 0;
    pp.pjl = 0;
    pp.port_mode = 0;
    g_params.job_rcvtmout = 0;

    task_kernel_reset();
    net_reset();
    port_driver_clear();
    serial_port_install();
    lp_install_claims();
    job_table_load();
    ports_init();
    ASSERT_EQ(raw_tcp_init(), 2);
    net_set_up(htonl(INADDR_LOOPBACK));
    JobEventLog::attach();
    // The port becomes connected only as the loop runs; waiting here means that a test's first job
    // finds a printer.
    ASSERT_TRUE(pump_until([] { return port_active(0)->connected != 0; }));
}

void RawTcpTest::TearDown() {
    if (root_.empty()) return;
    // Connections end on their own first (a closing connection drains its peer's input).
    pump_until([] { return task_find("tcpd") < 0; }, 6000);
    JobEventLog::detach();
    task_kernel_reset();
    // Fetched before the tables are set up anew, because the pointer is needed afterwards to
    // destroy the port.
    PeripheralIO* p = port_physical(0);
    port_tables_init();
    if (p != port_placeholder() && p->kind == PORT_KIND_SERIAL) {
        serial_port_destroy(static_cast<SerialPort*>(p));
        pio_destroy(p);
        port_free(p);
    }
    port_claims_reset();
    net_reset();
    job_table_save(0);
    port_driver_clear();
    port_claim_providers_clear();
    printer_.close();
    g_product = saved_product_;
    g_params = saved_params_;
    remove_root();
}

void RawTcpTest::pass() {
    loop_pass(ports_status_poll);
}

bool RawTcpTest::pump_until(const std::function<bool()>& done, int limit_ms) {
    return run_passes_until(pass, done, limit_ms);
}

void RawTcpTest::pump_for(int ms) {
    // The condition is never met, so the loop runs for the full time.
    pump_until([] { return false; }, ms);
}

int RawTcpTest::connect_client(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    // The connect itself may block, since the kernel answers it without a main-loop pass;
    // everything after it must not.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

bool RawTcpTest::send_all(int fd, const std::string& data) {
    size_t off = 0;
    return pump_until(
        [&] {
            // The offset outlives each call of the condition. If 4 of 10 bytes are taken, the next
            // pass goes on from byte 4.
            while (off < data.size()) {
                ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
                if (n <= 0) return false;
                off += size_t(n);
            }
            return true;
        },
        20000);
}

bool RawTcpTest::receive(int fd, std::string* into) {
    char buf[4096];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            into->append(buf, size_t(n));
            continue;
        }
        if (n == 0) return false;
        // Having nothing to read yet still counts as open; other errors, such as a reset, count as
        // closed, just like the end of the stream.
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
}

bool RawTcpTest::wait_closed(int fd, std::string* received, int limit_ms) {
    std::string ignored;
    std::string* into = received ? received : &ignored;
    return pump_until([&] { return !receive(fd, into); }, limit_ms);
}

std::vector<PrintJob*> RawTcpTest::finished_jobs() {
    std::vector<PrintJob*> out;
    Node* head = job_list();
    for (Node* n = head->next; n != head; n = n->next) {
        auto* job = static_cast<PrintJob*>(n);
        if (job_finished(job)) out.push_back(job);
    }
    return out;
}

int RawTcpTest::history_rows() {
    static char page[16384];
    uint32_t last = 0;
    int n = job_history_page(page, sizeof page, 1, &last, -1);
    // A result of 0 or less gives an empty text and so no rows; a negative length must not be
    // converted to size_t.
    std::string text(page, size_t(n > 0 ? n : 0));
    int rows = 0;
    for (size_t at = text.find("TCP/IP"); at != std::string::npos; at = text.find("TCP/IP", at + 1))
        ++rows;
    return rows;
}
