/*
 * Runs the daemon's option parser on made-up command lines and checks what it leaves in g_options
 * and in the address it hands back. The parser writes to global state, so a test first puts
 * g_options back to its defaults. Bad options end the process, so those cases run as death tests
 * and compare the printed usage text.
 */
#include "runtime/system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char* parse(std::vector<const char*> args) {
    args.insert(args.begin(), "printserverd");
    // getopt keeps its place in this global, so without the reset a second parse in the same
    // process would start past its first arguments.
    optind = 1;
    const char* address = nullptr;
    options_parse(int(args.size()), const_cast<char**>(args.data()), &address);
    return address;
}

std::string usage(const char* wired, const char* wireless, int http, int https) {
    char text[1024];
    // The tests look for this text as one piece, so a change to the usage wording or spacing has
    // to be made here too.
    snprintf(text, sizeof text,
             "usage: %s \n\t\t [-d debug_flags]\n\t\t [-i interface] default:%s\n\t\t [-w "
             "wlan_interface] default:%s\n\t\t [-W force wlan interfaces as primary\n\t\t [-o "
             "logfile]\n\t\t [-I <ip-addr>]\n\t\t [-p <http-port, default:%d>]\n\t\t [-P "
             "<https-port, default:%d>]\n\t\t [-x i386 free global paramater]\n\t\t [-y i386 "
             "free global paramater]\n\t\t [-s i386 print SPage]\n\t\t [-S i386 print long "
             "SPage]\n",
             "printserverd", wired, wireless, http, https);
    return text;
}

} // namespace

TEST(Options, ValuesAreTaken) {
    g_options = DaemonOptions{};
    EXPECT_STREQ(parse({"-i", "eth1", "-w", "wlan9", "-p", "8080", "-P", "8443", "-d", "x", "-I",
                        "192.0.2.7"}),
                 "192.0.2.7");
    EXPECT_STREQ(g_options.wired_if, "eth1");
    EXPECT_STREQ(g_options.wireless_if, "wlan9");
    EXPECT_EQ(g_options.http_port, 8080);
    EXPECT_EQ(g_options.https_port, 8443);
}

TEST(Options, UsbServerOnlyWhenAsked) {
    g_options = DaemonOptions{};
    parse({"-i", "eth1"});
    EXPECT_FALSE(g_options.usb_server);
    parse({"-U", "-i", "eth1"});
    EXPECT_TRUE(g_options.usb_server);
}

class BadOption : public ::testing::TestWithParam<const char*> {};

TEST_P(BadOption, PrintsUsageAndExits255) {
    g_options = DaemonOptions{};
    std::string expected = usage("eth0", "wlan0", 1080, 443);
    // The parser runs in a child process, so its exit doesn't end the test run, and the matcher
    // reads what the child wrote to standard error.
    EXPECT_EXIT(parse({GetParam()}), ::testing::ExitedWithCode(255),
                ::testing::HasSubstr(expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, BadOption,
                         ::testing::Values("-h", "-x", "-y", "-s", "-S", "-W", "-q", "-Z"));

TEST(Options, UsageShowsValuesSetBeforeTheBadOption) {
    g_options = DaemonOptions{};
    // Options are applied from left to right: br0 and 81 are already set when -h prints the usage,
    // while wlan0 and 443 are still the defaults.
    EXPECT_EXIT(parse({"-i", "br0", "-p", "81", "-h"}), ::testing::ExitedWithCode(255),
                ::testing::HasSubstr(usage("br0", "wlan0", 81, 443)));
}
