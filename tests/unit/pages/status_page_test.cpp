// The status page: exact text for a fixed device in the wide and narrow layouts, the mail
// task's line ends, the Bonjour names and the IPv6 address list.
#include "pages_fixture.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <vector>

namespace {

// "@" is the line end, "#" the end of the page; the network text is inserted at "%NET%".
const char* const WIDE_PAGE =
    "Status Page PS-1000 Test@"
    "---------------------------------------------------------------@"
    "@"
    "General Status@"
    "  Print server model       :     PS-1000 Test@"
    "  Serial number            :     31220240300042@"
    "  Software version         :     10.4.28@"
    "@"
    "  Hardware version         :     1.2@"
    "  Hardware address         :     00:40:af:12:34:56@"
    "  Network                  :     %NET%\n"
    "  Date and time            :     2001-09-09T01:46:40+0000 UTC@"
    "\n"
    "  Service Information      :     /312/10/4/28/-/2024.3/42/1.2/\n"
    "\n"
    "TCP/IP@"
    "  IP address               :     192.000.002.010 (assigned via DHCP)@"
    "  Subnet mask              :     255.255.255.000@"
    "  Gateway                  :     192.000.002.001@"
    "  BOOTP                    :     OFF@"
    "  DHCP                     :     ON\n"
    "  ZeroConf                 :     ON@"
    "@"
    "IPv6@"
    "  IPv6                     :     OFF@"
    "@"
    "Bonjour@"
    "  Bonjour                  :     ON@"
    "  Bonjour name             :     PS-1000 Test@"
    "@"
    "#";

// Compared with the wide page, the label column is shorter, the address source is "(via DHCP)" and
// the Bonjour block is absent. A line end written as "\n" and not "@" is a fixed line feed, which
// stays the same whatever expand() puts in for "@".
const char* const NARROW_PAGE = "Status Page PS-1000 Test@"
                                "-----------------------------------------------@"
                                "@"
                                "General Status@"
                                "  Print server model   : PS-1000 Test@"
                                "  Serial number        : 31220240300042@"
                                "  Software version     : 10.4.28@"
                                "@"
                                "  Hardware version     : 1.2@"
                                "  Hardware address     : 00:40:af:12:34:56@"
                                "  Network              : %NET%\n"
                                "  Date and time        : 2001-09-09T01:46:40+0000 UTC@"
                                "\n"
                                "  Service Information  : /312/10/4/28/-/2024.3/42/1.2/\n"
                                "\n"
                                "TCP/IP@"
                                "  IP address           : 192.000.002.010 (via DHCP)@"
                                "  Subnet mask          : 255.255.255.000@"
                                "  Gateway              : 192.000.002.001@"
                                "  BOOTP                : OFF@"
                                "  DHCP                 : ON\n"
                                "  ZeroConf             : ON@"
                                "@"
                                "IPv6@"
                                "  IPv6                 : OFF@"
                                "@"
                                "#";

// Compares pages from status_page() with the two templates above or searches them for single
// lines. SetUp installs a Bonjour responder with known names; tests that need other conditions
// change the global parameters or the source hooks before building the page.
class StatusPageTest : public PagesTest {
  protected:
    void SetUp() override {
        PagesTest::SetUp();
        mdns_source.present = [] { return true; };
        // Ports 0 and 1 have names; the check on the index gives "?" for a higher port, so the
        // table is not read past its end.
        mdns_source.instance_name = [](int port) {
            static const char* names[] = {"PS-1000 Test", "PS-1000 Test (2)"};
            return port < 2 ? names[port] : "?";
        };
    }
    std::string page_template(const char* text) const {
        std::string page = text;
        // The template has to contain the marker: with no match, replace() would get npos as its
        // position and throw. The 5 is the length of "%NET%".
        page.replace(page.find("%NET%"), 5, network_text());
        return page;
    }
};

TEST_F(StatusPageTest, WideLayoutForAsciiPrinters) {
    // The second argument of expand() stands in for "@" and the third for "#", so this page has LF
    // line ends and closes with an extra LF and a form feed.
    EXPECT_EQ(status_page(PLANG_ASCII), expand(page_template(WIDE_PAGE), "\n", "\n\f"));
}

TEST_F(StatusPageTest, BuiltInTheMailTaskUsesCrLfExceptTheFixedLineFeeds) {
    std::string page;
    run_in_mail_task([&] { page = status_page(PLANG_ASCII); });
    // In the mail task the line ends become CR LF and the page ends with CR LF in place of the
    // form feed. The literal "\n" in the template is still expected as a bare LF.
    EXPECT_EQ(page, expand(page_template(WIDE_PAGE), "\r\n", "\r\n"));
}

TEST_F(StatusPageTest, OtherTasksAndTheKernelUseLineFeeds) {
    std::string page;
    std::function<void()> idle = [] {
        // This task turns CR LF on and then waits, so it still exists while another task builds
        // the page. Plain line feeds in that page show that the setting does not carry over
        // between tasks.
        task_set_crlf_lines(true);
        task_wait(0x80000000u, 0);
    };
    ASSERT_GE(task_create_fn(&idle, "EMail"), 0); // exists, but is not the one building
    // The waiting task has to run up to its wait first, or its setting would not yet be made when
    // the page is built.
    run_ready();
    run_in_task("ftpd", [&] { page = status_page(PLANG_ASCII); });
    EXPECT_EQ(page, expand(page_template(WIDE_PAGE), "\n", "\n\f"));
    EXPECT_STREQ(text_line_end(), "\n"); // kernel context
}

TEST_F(StatusPageTest, LabelPrinterLanguageSevenIsNarrowWithShortSourceAndNoBonjour) {
    // Datamax and EPL2, in the next test, share the narrow columns but keep the Bonjour block, so
    // its absence belongs to this language and not to the layout.
    EXPECT_EQ(status_page(PLANG_ZPL), expand(page_template(NARROW_PAGE), "\n", "\n\f"));
}

TEST_F(StatusPageTest, NarrowLayoutForDatamaxAndEpl2KeepsBonjour) {
    for (int language : {PLANG_DATAMAX, PLANG_EPL2}) {
        std::string page = status_page(language);
        EXPECT_NE(page.find("  IP address           : 192.000.002.010 (via DHCP)\n"),
                  std::string::npos);
        EXPECT_NE(page.find("  Bonjour name         : PS-1000 Test\n"), std::string::npos)
            << language;
    }
}

TEST_F(StatusPageTest, HalvernEditionHasNoBonjourBlock) {
    g_edition.byte[EDITION_HALVERN] = 1;
    EXPECT_EQ(status_page(PLANG_ASCII).find("Bonjour"), std::string::npos);
}

TEST_F(StatusPageTest, BonjourNamesNeedTheSwitchAndTheResponder) {
    g_params.bonjour = 0;
    std::string off = status_page(PLANG_ASCII);
    // The two blank line ends and the form feed follow the switch line directly, which leaves no
    // place for a name line. The same tail is used for the missing responder below.
    EXPECT_NE(off.find("Bonjour\n  Bonjour                  :     OFF\n\n\n\f"), std::string::npos);
    g_params.bonjour = 1;
    // The hook itself is removed, not made to return false, so the page also has to cope with an
    // unset hook. The switch still reads ON, because it shows the parameter and not the responder.
    mdns_source.present = nullptr;
    std::string absent = status_page(PLANG_ASCII);
    EXPECT_NE(absent.find("Bonjour\n  Bonjour                  :     ON\n\n\n\f"),
              std::string::npos);
}

TEST_F(StatusPageTest, SeveralPortsNameThePortInTheBonjourLine) {
    // With a single port the line is just "Bonjour name"; with two, each line carries the port
    // name. The number counts ports and not ports of a kind, so the parallel port at index 1 is
    // LPT2.
    g_product.printer_ports = 2;
    set_port_kinds({PORT_KIND_USB, PORT_KIND_LPT});
    std::string page = status_page(PLANG_ASCII);
    EXPECT_NE(page.find("  Bonjour                  :     ON\n"
                        "  Bonjour name USB1        :     PS-1000 Test\n"
                        "  Bonjour name LPT2        :     PS-1000 Test (2)\n"
                        "\n\n\f"),
              std::string::npos)
        << page;
}

TEST_F(StatusPageTest, AddressSourceAndSwitches) {
    // With 0 here the address line ends right after the address, although BOOTP is on: the remark
    // about the source does not come from the switches.
    g_params.ip_set_by = 0;
    g_params.ip_bootp = 1;
    g_params.ip_dhcp = 0;
    g_params.ip_zconf = 0;
    std::string page = status_page(PLANG_ASCII);
    EXPECT_NE(page.find("  IP address               :     192.000.002.010\n"), std::string::npos);
    EXPECT_NE(page.find("  BOOTP                    :     ON\n"
                        "  DHCP                     :     OFF\n"
                        "  ZeroConf                 :     OFF\n\n"),
              std::string::npos);
}

TEST_F(StatusPageTest, GermanLabelsAreConvertedToLatin1) {
    language_select("de");
    std::string page = status_page(PLANG_ASCII);
    // rfind() with position 0 can match just at the start, so this checks that the page begins
    // with the German heading.
    EXPECT_EQ(page.rfind("Statusseite PS-1000 Test\n", 0), 0u);
    // "Softwareversion" (15 characters) is laid out as if it had 16: 9 blanks, not 10.
    EXPECT_NE(page.find("  Softwareversion         :     10.4.28\n"), std::string::npos);
    // The Latin-1 byte 0xfc stands in a literal of its own, because "b" and "e" are hex digits and
    // would be read as part of the escape.
    EXPECT_NE(page.find("(zugewiesen \xfc"
                        "ber DHCP)"),
              std::string::npos);
    EXPECT_NE(page.find("  DHCP                     :     EIN\n"), std::string::npos);
}

TEST_F(StatusPageTest, NoDateWithoutTimeBase) {
    time_base_clear();
    // The label and its padding remain, and the value is simply empty.
    EXPECT_NE(status_page(PLANG_ASCII).find("  Date and time            :     \n"),
              std::string::npos);
}

TEST_F(StatusPageTest, WirelessBlockWhenWifiHardwareIsPresent) {
    g_wifi_state = 2;
    std::string page = status_page(PLANG_ASCII);
    // The match starts in the service information line and runs into the new block, so it also
    // proves that the wireless block comes directly after the general one.
    size_t wireless = page.find("/1.2/\n\nWireless\n  Mode");
    size_t tcp = page.find("\nTCP/IP\n");
    ASSERT_NE(wireless, std::string::npos) << page;
    EXPECT_LT(wireless, tcp);
    EXPECT_EQ(page.find("BSSID"), std::string::npos); // without the extended lines
}

TEST_F(StatusPageTest, LongNamesStayWithinTheBound) {
    // Every byte but the last is filled, and the last is set to NUL, which gives the longest name
    // the field can hold.
    memset(g_product.product_name, 'N', sizeof g_product.product_name - 1);
    g_product.product_name[sizeof g_product.product_name - 1] = '\0';
    g_product.printer_ports = 8;
    set_port_kinds({PORT_KIND_USB, PORT_KIND_USB, PORT_KIND_USB, PORT_KIND_USB, PORT_KIND_USB,
                    PORT_KIND_USB, PORT_KIND_USB, PORT_KIND_USB});
    // Static storage lets the lambdas use the string without a capture and keeps the returned
    // pointers valid after the test body ends.
    static std::string huge(5000, 'B');
    mdns_source.instance_name = [](int) { return huge.c_str(); };
    g_wifi_state = 2;
    wifi_source.network_name = [] { return huge.c_str(); };
    wifi_source.adapter_text = [] { return huge.c_str(); };
    // The full buffer size, 64 bytes above the limit, is passed on, so it is the page's own limit
    // that has to stop the text and not the size argument.
    std::vector<char> buffer(STATUS_PAGE_LIMIT + 64, '\x7f');
    int n = status_page_text(buffer.data(), buffer.size(), PLANG_ASCII);
    EXPECT_LT(size_t(n), STATUS_PAGE_LIMIT);
    EXPECT_EQ(buffer[size_t(n)], '\0');
    for (size_t i = STATUS_PAGE_LIMIT; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], '\x7f') << "written past the bound at " << i;
    // Names are shown cut, not the page: it still ends with the form feed.
    EXPECT_EQ(std::string(buffer.data() + n - 2, 2), "\n\f");
}

// The IPv6 block needs addresses of our own: a child process in a network namespace of its own
// adds them to its loopback interface and builds the page.
std::string page_in_namespace(const std::vector<std::string>& commands) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    pid_t pid = fork();
    // The child has copies of the parameters the test has set, so its page reflects them; its
    // result comes back through the pipe and the exit code.
    if (pid == 0) {
        close(fds[0]);
        // Exit code 2 is kept for a refused namespace, which the tests turn into a skip. A failing
        // command gives 3 and is reported as a failure.
        if (unshare(CLONE_NEWNET) != 0) _exit(2);
        for (const std::string& c : commands)
            if (system(c.c_str()) != 0) _exit(3);
        std::string buffer(16384, '\0');
        int n = status_page_text(buffer.data(), buffer.size(), PLANG_ASCII);
        ssize_t unused = write(fds[1], buffer.data(), size_t(n));
        (void)unused;
        // _exit() ends the child without running the test program's exit handlers or flushing
        // output buffers copied from the parent.
        _exit(0);
    }
    // The parent must close its own write end, or read() would never report the end of the data
    // once the child has finished.
    close(fds[1]);
    std::string page;
    char chunk[4096];
    ssize_t n;
    // The pipe is emptied before waiting: a page larger than the pipe's buffer would block the
    // child in write() while the parent waited for it to exit.
    while ((n = read(fds[0], chunk, sizeof chunk)) > 0)
        page.append(chunk, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2) return "no namespace";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed: " + std::to_string(status);
    return page;
}

// The lines of the IPv6 block from the address label to the line before "Bonjour".
std::vector<std::string> ipv6_lines(const std::string& page) {
    std::vector<std::string> lines;
    size_t start = page.find("  IPv6 addresses");
    if (start == std::string::npos) return lines;
    // The newline matched here is that of the blank line before the heading, so splitting the text
    // gives no extra empty line at the end.
    size_t end = page.find("\nBonjour\n", start);
    std::istringstream in(page.substr(start, end - start));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST_F(StatusPageTest, Ipv6AddressesLineUpUnderTheFirst) {
    g_params.ipv6 = 1;
    g_netif.name = "lo";
    // With "nodad" the kernel skips duplicate address detection, so the address is ready for use
    // at once and not tentative while the page is built.
    std::string page =
        page_in_namespace({"ip link set lo up", "ip -6 addr add 2001:db8::5/64 dev lo nodad"});
    if (page == "no namespace") GTEST_SKIP() << "network namespaces need root";
    ASSERT_EQ(page.find("child failed"), std::string::npos) << page;
    EXPECT_NE(page.find("IPv6\n  IPv6                     :     ON\n"), std::string::npos);
    std::vector<std::string> lines = ipv6_lines(page);
    // Three lines are two addresses, the loopback's own ::1 and the one added, and a last line
    // that holds just the indentation.
    ASSERT_EQ(lines.size(), 3u) << page;
    const std::string label = "  IPv6 addresses           :     ";
    // 33 blanks are exactly the width of the label above: 27 columns for the name, the colon and
    // five blanks.
    const std::string indent(33, ' ');
    ASSERT_EQ(lines[0].rfind(label, 0), 0u);
    ASSERT_EQ(lines[1].rfind(indent, 0), 0u);
    // The addresses are compared as a set, so the order in which the system lists them does not
    // matter.
    std::set<std::string> addresses = {lines[0].substr(label.size()),
                                       lines[1].substr(indent.size())};
    EXPECT_EQ(addresses, (std::set<std::string>{"::1", "2001:db8::5"}));
    EXPECT_EQ(lines[2], indent); // the indentation after the last address, then the line end
}

TEST_F(StatusPageTest, Ipv6ListIsCapped) {
    g_params.ipv6 = 1;
    g_netif.name = "lo";
    std::vector<std::string> commands = {"ip link set lo up"};
    // Together with ::1 this makes 25 addresses. The decimal digits are read as hex in an address,
    // but they remain distinct.
    for (int i = 1; i <= 24; ++i)
        commands.push_back("ip -6 addr add 2001:db8::" + std::to_string(i) + "/64 dev lo nodad");
    std::string page = page_in_namespace(commands);
    if (page == "no namespace") GTEST_SKIP() << "network namespaces need root";
    ASSERT_EQ(page.find("child failed"), std::string::npos) << page;
    // The one added is the indentation line that follows the last address, as in the test above.
    EXPECT_EQ(ipv6_lines(page).size(), size_t(STATUS_IPV6_MAX) + 1);
}

} // namespace
