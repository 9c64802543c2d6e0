// The network set-up against a control socket played by the test: the lines sent, in order,
// for Wi-Fi, WEP, pre-shared keys, wired 802.1X and texts that try to add lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "io/net_fixture.h"
#include "net/wifi/wifi.h"
#include "params/params.h"
#include "product/product.h"

namespace {

// Runs wifi_configure in a kernel task and records what it sends to a Unix datagram socket held by
// FakeControl. A test sets g_params, then run() opens the control socket, starts the task and
// pumps it, answering commands on each pass until the Job says done. It returns the recorded lines
// without the leading ADD_NETWORK, and the tests compare them with the expected text and order.
// The fixture saves g_params before a test and restores it afterwards. This name is both the
// interface passed in and the socket's file name, so the two must agree.
constexpr const char* IFNAME = "wlt1";

// The supplicant's end: answers "0\n" to ADD_NETWORK, "FAIL\n" to a SET_NETWORK without a
// value, as the supplicant does, and "OK\n" to the rest.
class FakeControl {
  public:
    FakeControl() {
        path_ = test_device_root() + "/var/wifi/" + IFNAME;
        // A socket file left from before would make bind fail.
        unlink(path_.c_str());
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~FakeControl() {
        close(fd_);
        unlink(path_.c_str());
    }
    bool bound() const { return bound_; }
    // Called on each pump pass. The socket does not block, so the loop ends once no datagram is
    // waiting.
    void serve() {
        char data[512];
        sockaddr_un from{};
        socklen_t len = sizeof from;
        ssize_t n;
        while ((n = recvfrom(fd_, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &len)) >
               0) {
            std::string command(data, static_cast<size_t>(n));
            lines.push_back(command);
            std::string reply = "OK\n";
            // Numbers count up from 0 for each FakeControl, so a second network within one run
            // gets 1.
            if (command == "ADD_NETWORK") reply = std::to_string(networks_++) + "\n";
            // A complete line such as "SET_NETWORK 0 mode 0" has three spaces. "SET_NETWORK 0
            // password=x" has two, so it counts as a name without a value and is refused.
            if (command.rfind("SET_NETWORK ", 0) == 0 &&
                std::count(command.begin(), command.end(), ' ') < 3)
                reply = "FAIL\n";
            sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
            // recvfrom has overwritten the length with the sender's address size; it must hold the
            // full room again before the next call.
            len = sizeof from;
        }
    }
    std::vector<std::string> lines;

  private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
    int networks_ = 0;
};

struct Job {
    // Passed on to wifi_configure: the tests use 1 for Wi-Fi and 0 for wired.
    int state = 1;
    int result = -1;
    bool done = false;
};

void configure(intptr_t job_word, intptr_t) {
    auto* job = reinterpret_cast<Job*>(job_word);
    job->result = wifi_configure(job->state, IFNAME);
    job->done = true;
    task_exit();
}

// A writable array, since the parameter fields are plain char pointers and cannot take a string
// literal.
char g_empty[] = "";

class WifiConfigure : public NetTest {
  protected:
    void SetUp() override {
        NetTest::SetUp();
        // Tests point these fields at their own local arrays, so the saved record has to go back
        // in TearDown, before other tests could follow pointers to texts that are gone.
        saved_ = g_params;
        for (char** text : {&g_params.wifi_name, &g_params.wifi_psk, &g_params.wifi_wepkey1,
                            &g_params.wifi_wepkey2, &g_params.wifi_wepkey3, &g_params.wifi_wepkey4,
                            &g_params.eap_auth_name, &g_params.eap_auth_pwd,
                            &g_params.eap_auth_anonymous_name, &g_params.eap_auth_wpa_addon})
            *text = g_empty;
        g_params.wifi_mode = 1;
        g_params.wifi_encrypt = 0;
        g_params.wifi_keyid = 1;
        g_params.wifi_roaming = 0;
        g_params.eap_auth_type = 1;
        g_params.eap_auth_inner = 0;
        g_params.eap_auth_opt = 0;
    }
    void TearDown() override {
        g_params = saved_;
        NetTest::TearDown();
    }
    // The lines after ADD_NETWORK, and wifi_configure's result.
    std::vector<std::string> run(int state, int* result = nullptr) {
        FakeControl fake;
        EXPECT_TRUE(fake.bound());
        Job job;
        job.state = state;
        EXPECT_GE(task_create(configure, 4096, reinterpret_cast<intptr_t>(&job), 0, "cfg"), 0);
        EXPECT_TRUE(pump_until([&] {
            // Served before done is read, so lines sent just before the task ended are still
            // recorded.
            fake.serve();
            return job.done;
        }));
        if (result) *result = job.result;
        EXPECT_FALSE(fake.lines.empty());
        if (!fake.lines.empty()) {
            EXPECT_EQ(fake.lines.front(), "ADD_NETWORK");
        }
        return std::vector<std::string>(fake.lines.begin() + (fake.lines.empty() ? 0 : 1),
                                        fake.lines.end());
    }

  private:
    ParamRecord saved_;
};

TEST_F(WifiConfigure, WpaPersonal) {
    // The inner quotes are expected unchanged within the outer pair, without escaping.
    char name[] = "Lab \"5\"";
    char psk[] = "correct horse";
    g_params.wifi_name = name;
    g_params.wifi_psk = psk;
    g_params.wifi_encrypt = 9;
    int result = 0;
    std::vector<std::string> want = {"SET_NETWORK 0 priority 10",
                                     "SET_NETWORK 0 key_mgmt WPA-PSK",
                                     "SET_NETWORK 0 ssid \"Lab \"5\"\"",
                                     "SET_NETWORK 0 scan_ssid 1",
                                     "SET_NETWORK 0 mode 0",
                                     "SET_NETWORK 0 group CCMP TKIP",
                                     "SET_NETWORK 0 pairwise CCMP TKIP",
                                     "SET_NETWORK 0 proto RSN WPA",
                                     "SET_NETWORK 0 psk \"correct horse\"",
                                     "ENABLE_NETWORK 0",
                                     "AP_SCAN 1"};
    EXPECT_EQ(run(1, &result), want);
    EXPECT_EQ(result, 1);
}

TEST_F(WifiConfigure, WepKeysOneAndThree) {
    // A key with 0x is expected as bare hex without the prefix, other text in quotes. Keys 1 and 3
    // become wep_key0 and wep_key2, and key number 3 becomes index 2, as the supplicant counts
    // from 0. The empty keys 2 and 4 give no line.
    char key1[] = "0x0102030405";
    char key3[] = "abcde";
    g_params.wifi_wepkey1 = key1;
    g_params.wifi_wepkey3 = key3;
    g_params.wifi_keyid = 3;
    g_params.wifi_encrypt = 1;
    std::vector<std::string> want = {"SET_NETWORK 0 priority 10",
                                     "SET_NETWORK 0 key_mgmt NONE",
                                     "SET_NETWORK 0 ssid \"\"",
                                     "SET_NETWORK 0 scan_ssid 1",
                                     "SET_NETWORK 0 mode 0",
                                     "SET_NETWORK 0 wep_key0 0102030405",
                                     "SET_NETWORK 0 wep_key2 \"abcde\"",
                                     "SET_NETWORK 0 wep_tx_keyidx 2",
                                     "SET_NETWORK 0 priority 5",
                                     "SET_NETWORK 0 group WEP104 WEP40",
                                     "ENABLE_NETWORK 0",
                                     "AP_SCAN 1"};
    EXPECT_EQ(run(1), want);
}

TEST_F(WifiConfigure, PreSharedKeyOf64DigitsUnquoted63Quoted) {
    // WPA passphrases have at most 63 characters, so 64 hex digits can only be the raw key, which
    // the supplicant takes without quotes. The strings must outlive the runs, as the parameters
    // point into them.
    std::string hex64(64, 'a'), text63(63, 'b');
    g_params.wifi_encrypt = 6;
    g_params.wifi_psk = hex64.data();
    std::vector<std::string> lines = run(1);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "SET_NETWORK 0 psk " + hex64), lines.end());
    g_params.wifi_psk = text63.data();
    lines = run(1);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "SET_NETWORK 0 psk \"" + text63 + "\""),
              lines.end());
}

TEST_F(WifiConfigure, WiredMd5) {
    char user[] = "alice";
    char pwd[] = "se\"cret";
    g_params.eap_auth_type = 3;
    g_params.eap_auth_name = user;
    g_params.eap_auth_pwd = pwd;
    int result = 0;
    // With state 0 no ssid or scan line is expected, and the last line is AP_SCAN 0 instead of 1.
    std::vector<std::string> want = {"SET_NETWORK 0 priority 10",
                                     "SET_NETWORK 0 key_mgmt IEEE8021X",
                                     "SET_NETWORK 0 eap MD5",
                                     "SET_NETWORK 0 identity \"alice\"",
                                     "SET_NETWORK 0 password \"se\"cret\"",
                                     "ENABLE_NETWORK 0",
                                     "AP_SCAN 0"};
    EXPECT_EQ(run(0, &result), want);
    EXPECT_EQ(result, 1);
}

// The supplicant takes a line end as part of the value and refuses the line.
TEST_F(WifiConfigure, WpaAddOnIsSentWithoutLineEnd) {
    char user[] = "alice";
    char addon[] = "eapol_flags 0";
    g_params.eap_auth_type = 3;
    g_params.eap_auth_name = user;
    g_params.eap_auth_wpa_addon = addon;
    // The empty password still gives a line with empty quotes. The add-on, name and value in one
    // text, follows the EAP lines and comes before ENABLE_NETWORK.
    std::vector<std::string> want = {"SET_NETWORK 0 priority 10",
                                     "SET_NETWORK 0 key_mgmt IEEE8021X",
                                     "SET_NETWORK 0 eap MD5",
                                     "SET_NETWORK 0 identity \"alice\"",
                                     "SET_NETWORK 0 password \"\"",
                                     "SET_NETWORK 0 eapol_flags 0",
                                     "ENABLE_NETWORK 0",
                                     "AP_SCAN 0"};
    EXPECT_EQ(run(0), want);
}

// A refused add-on is logged by its name: the value never reaches the log, however written.
TEST_F(WifiConfigure, ARefusedAddOnLogsItsNameOnly) {
    struct Case {
        const char* addon;
        const char* logged;
    };
    // The first four have no space between name and value, so FakeControl sees too few parts and
    // answers FAIL. The last three end in a control character and are expected to be held back
    // unsent. The logged name stops at the first character that is not a letter, digit or
    // underscore: "pass_2,hunter2xyz" gives pass_2, and a leading quote gives an empty name, hence
    // the two spaces in that message.
    for (Case c : {Case{"password=hunter2xyz", "WPA add-on password refused by the supplicant"},
                   Case{"password:hunter2xyz", "WPA add-on password refused by the supplicant"},
                   Case{"pass_2,hunter2xyz", "WPA add-on pass_2 refused by the supplicant"},
                   Case{"\"hunter2xyz\"", "WPA add-on  refused by the supplicant"},
                   Case{"password=hunter2xyz\x01", "WPA add-on password not sent"},
                   Case{"password:hunter2xyz\x01", "WPA add-on password not sent"},
                   Case{"password hunter2xyz\x01", "WPA add-on password not sent"}}) {
        char user[] = "alice";
        std::string addon = c.addon;
        g_params.eap_auth_type = 3;
        g_params.eap_auth_name = user;
        g_params.eap_auth_wpa_addon = addon.data();
        testing::internal::CaptureStderr();
        run(0);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.addon << ": " << log;
        // Looks for the start of the value, so a shortened copy in the log is caught as well.
        EXPECT_EQ(log.find("hunter2"), std::string::npos) << c.addon << ": " << log;
    }
}

TEST_F(WifiConfigure, TextsThatTryToAddLinesStayOneValue) {
    char name[] = "evil\nENABLE_NETWORK 0";
    char user[] = "bob\" \nSET_NETWORK 0 eap TLS";
    char addon[] = "eap_workaround 0\nDISCONNECT";
    char psk[] = "12345678\nTERMINATE";
    g_params.wifi_name = name;
    g_params.wifi_psk = psk;
    g_params.wifi_encrypt = 6;
    g_params.eap_auth_type = 3;
    g_params.eap_auth_name = user;
    g_params.eap_auth_wpa_addon = addon;
    std::vector<std::string> lines = run(1);
    for (const std::string& line : lines)
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    // A name with a line end is expected as unquoted hex: "evil" is 6576696c and the line end 0a,
    // so the whole text stays one value on one line.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "SET_NETWORK 0 ssid 6576696c0a454e41424c455f4e4554574f524b2030"),
              lines.end());
    // The key gives no psk line at all, and nothing after the add-on's line end may appear in what
    // is sent.
    for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind("SET_NETWORK 0 psk", 0), std::string::npos) << line; // refused
        EXPECT_EQ(line.find("DISCONNECT"), std::string::npos) << line;
    }
}

TEST_F(WifiConfigure, PeapWithoutCaCertificateIsMarkedUnverified) {
    char user[] = "carol";
    g_params.eap_auth_type = 6;
    g_params.eap_auth_name = user;
    g_params.eap_auth_inner = 3;
    g_params.eap_auth_opt = 2;
    // Without the root certificate no line naming a CA is expected, and the flag checked below is
    // set.
    unlink((test_device_root() + "/etc/certs/cert_root.pem").c_str());
    std::vector<std::string> want = {"SET_NETWORK 0 priority 10",
                                     "SET_NETWORK 0 key_mgmt IEEE8021X",
                                     "SET_NETWORK 0 eap PEAP",
                                     "SET_NETWORK 0 identity \"carol\"",
                                     "SET_NETWORK 0 phase1 \"peapver=0\"",
                                     "SET_NETWORK 0 phase2 \"auth=MSCHAPV2\"",
                                     "ENABLE_NETWORK 0",
                                     "AP_SCAN 0"};
    EXPECT_EQ(run(0), want);
    EXPECT_TRUE(g_wifi_server_unverified);
    // A second run with the MD5 type must clear the flag again: it describes the latest set-up,
    // not any earlier one.
    g_params.eap_auth_type = 3;
    run(0);
    EXPECT_FALSE(g_wifi_server_unverified);
}

TEST_F(WifiConfigure, SoftApGroupOwnerWithItsOwnSsidAndARandomPassphrase) {
    // The fixture restores g_params but not g_product, so the name is saved here and put back at
    // the end.
    char saved[sizeof g_product.default_name];
    memcpy(saved, g_product.default_name, sizeof saved);
    snprintf(g_product.default_name, sizeof g_product.default_name, "NP1U");
    g_params.wifi_mode = 4;
    std::vector<std::string> lines = run(1);
    std::vector<std::string> head(lines.begin(), lines.begin() + 11);
    // The second ADD_NETWORK is answered with 1, so the group's own lines carry that number while
    // the first network keeps 0. The empty ninth entry keeps the place of the psk line, whose
    // random text is checked separately.
    std::vector<std::string> want = {"SET_NETWORK 0 priority 10",
                                     "SET_NETWORK 0 key_mgmt NONE",
                                     "SET_NETWORK 0 ssid \"\"",
                                     "SET_NETWORK 0 scan_ssid 1",
                                     "SET device_name NP1U",
                                     "SET device_type 1-0050F204-1",
                                     "ADD_NETWORK",
                                     "SET_NETWORK 1 ssid \"DIRECT-NP1U\"",
                                     "",
                                     "SET_NETWORK 1 mode 3",
                                     "SET_NETWORK 1 disabled 2"};
    ASSERT_GE(lines.size(), 13u);
    const std::string psk = lines[8];
    // Comparing lengths with a sample line checks that the passphrase has eight characters,
    // whatever they are.
    ASSERT_EQ(psk.size(), std::string("SET_NETWORK 1 psk \"12345678\"").size()) << psk;
    EXPECT_EQ(psk.rfind("SET_NETWORK 1 psk \"", 0), 0u);
    head[8] = "";
    EXPECT_EQ(head, want);
    EXPECT_EQ(lines[11], "P2P_GROUP_ADD persistent=1");
    EXPECT_EQ(lines[12], "SCAN");
    // The new run has a fresh FakeControl that numbers from 0 again, so the line at this place can
    // differ only in its passphrase.
    EXPECT_NE(run(1)[8], psk); // a new passphrase for each group
    memcpy(g_product.default_name, saved, sizeof saved);
}

Ticks g_fake_now = 0;
Ticks fake_clock() {
    return g_fake_now;
}

TEST_F(WifiConfigure, NoControlSocketGivesZero) {
    // No FakeControl exists here and the socket file is removed below, so there is nothing to
    // connect to.
    g_fake_now = 1000;
    clock_set_source(fake_clock);
    Job job;
    job.state = 1;
    unlink((test_device_root() + "/var/wifi/" + IFNAME).c_str());
    ASSERT_GE(task_create(configure, 4096, reinterpret_cast<intptr_t>(&job), 0, "cfg"), 0);
    bool done = pump_until([&] {
        // Moves the clock 10 ticks on each pass, so waits measured by it run out without real time
        // passing.
        g_fake_now += 10;
        return job.done;
    });
    // Put back before the assertion, which may leave the test early and would keep the fake clock
    // for later tests.
    clock_set_source(nullptr);
    ASSERT_TRUE(done);
    // Zero is the reported failure: the successful runs above give 1, and -1 would mean that no
    // result was stored.
    EXPECT_EQ(job.result, 0);
}

} // namespace
