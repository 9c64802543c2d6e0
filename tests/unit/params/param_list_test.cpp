/*
 * Checks the text that params_list writes from the live parameters: section headers and "name =
 * value" lines. The tests copy a product template into the fresh device root, load the device and
 * then list g_params, since the template decides which rows appear and which defaults they hold.
 * The list helper turns the filled buffer into a string for the comparisons. The texts are
 * compared by whole blocks, by single lines, and by names that have to be absent. The last test
 * gives params_list its own buffers to check what happens when space runs out.
 */
#include "param_fixture.h"

#include "kernel/line_end.h"
#include "kernel_clock.h"

#include <cstring>
#include <functional>

namespace {

class ParamList : public DeviceRoot {
  protected:
    // The expert flag picks one of two separate lists, not a longer one: "group" is missing with 0
    // and opens the list with 1. When lp is given, it stands in for the logical printer at the
    // zero-based lp_index.
    std::string list(int expert, int lp_index = 0, const LpParams* lp = nullptr) {
        std::vector<char> buf(65536);
        int n = params_list(buf.data(), buf.size(), expert, lp_index, lp);
        // The return value counts the characters without the terminator, so it has to agree with
        // strlen.
        EXPECT_EQ(static_cast<size_t>(n), strlen(buf.data()));
        return std::string(buf.data(), static_cast<size_t>(n));
    }
};

} // namespace

TEST_F(ParamList, ExactTextForTheUsbTemplate) {
    use_template("usb1");
    load_device();
    // Octets are decimal even with leading zeros and are listed with three digits: 9 becomes 009,
    // and 053 stays fifty-three instead of being read as octal.
    ASSERT_EQ(params_set("dns_primary", "010.9.0.053"), 0);
    ASSERT_EQ(params_set("passwd", "geheim"), 0);
    ASSERT_EQ(params_set("sys_location", "Lab 2"), 0);
    const std::string head = "# General Parameters\n"
                             "info_txt = \n"
                             "info_url = \n"
                             "language = en\n"
                             "sp_mode = Auto\n"
                             "hp_jetadmin = off\n"
                             "tp_port = 4000\n"
                             "tp_bandwidth = off\n"
                             "tp_bandwidthval = 256000\n"
                             "job_rcvtmout = 0\n"
                             "\n"
                             "# Printer Port Parameters\n"
                             "pp1_1284_4 = on\n"
                             "pp1_pjl = off\n"
                             "pp1_rdzv_name = \n"
                             "pp1_port_mode = 0\n"
                             "\n"
                             "# TCP/IP Parameters\n"
                             "ip_addr = 000.000.000.000\n"
                             "ip_mask = 000.000.000.000\n"
                             "ip_gate = 000.000.000.000\n"
                             "ip_dhcp = on\n"
                             "ip_bootp = on\n"
                             "ip_set_by = 0\n"
                             "ip_auto_gate = off\n"
                             "ip_zconf = on\n"
                             "ipv6 = on\n"
                             "ipv6_addr = ::\n"
                             "ipv6_plen = 64\n"
                             "ipv6_gate = ::\n"
                             "ipv6_auto = on\n"
                             "sys_name = NP1U\n"
                             "sys_descr = \n"
                             "sys_contact = \n"
                             "sys_location = Lab 2\n"
                             "\n"
                             "# Bonjour Parameter\n"
                             "bonjour = on\n"
                             "\n"
                             "# DNS Parameters\n"
                             "dns = on\n"
                             "dns_domain = \n"
                             "dns_primary = 010.009.000.053\n"
                             "dns_secondary = 000.000.000.000\n"
                             "\n"
                             "# SNTP Parameters\n";
    // A set password is listed as five asterisks whatever its length; "geheim" has six letters.
    // The block starts with a newline because a blank line separates the sections.
    const std::string protection = "\n# Protection Parameters\n"
                                   "passwd = *****\n"
                                   "access_control = off\n"
                                   "ip1_sender = *\n"
                                   "ip2_sender = \n"
                                   "ip3_sender = \n"
                                   "ip4_sender = \n"
                                   "ip5_sender = \n"
                                   "ip6_sender = \n"
                                   "ip7_sender = \n"
                                   "ip8_sender = \n"
                                   "http = on\n"
                                   "loo_print_file = \n"
                                   "\n# EAP Authentication Parameters\n";
    const std::string tail = "lp7_prt_driver = \n"
                             "lp8_prt_driver = \n";
    std::string text = list(0);
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_NE(text.find(protection), std::string::npos);
    // Without this check a text shorter than tail would make the unsigned subtraction below wrap,
    // and substr would throw.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // These are searched as bare substrings, so a hit inside a longer name or a value fails the
    // test as well.
    for (const char* absent : {"group", "hp_httpd", "epson_monitor", "wifi", "ipsec", "nat", "lrs_",
                               "pp2_", "nf2_", "lp1_prt_port", "pp1_baudrate"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    // The newline in front ties the match to the start of a line. Ports count up from 9100, so lp8
    // gets 9100 + 7.
    EXPECT_NE(text.find("\nlp8_tcp_port = 9107\n"), std::string::npos);
    EXPECT_NE(text.find("\nlp2_crlf = on\n"), std::string::npos);

    const std::string expert = "group = \n"
                               "hp_ens = 00000003\n"
                               "idelay = 120\n"
                               "zebra_port = 4201\n"
                               "lp_redirect = on\n"
                               "ip_bootp_addr = 000.000.000.000\n"
                               "tcp_mss = 1460\n"
                               "sntp_tzone = 0\n"
                               "sntp_update = 00000400\n"
                               "eap_auth_wpa_addon = \n"
                               "monitor_job = off\n"
                               "monitor_host = \n"
                               "monitor_port = 11000\n"
                               "fake_printer = off\n"
                               "debug_flags = 48200003\n"
                               "mcr_setup = 1\n";
    // Comparing the whole text also proves that the expert list has no section headers and no rows
    // of the normal list.
    EXPECT_EQ(list(1), expert);
}

// The template has four ports, so pp4 rows exist and pp5 rows do not. Logical printers are spread
// over the ports in turn: lp4 gets port 4 and lp5 starts again at port 1.
TEST_F(ParamList, PortRowsFollowThePortKinds) {
    use_template("multi");
    load_device();
    std::string text = list(0);
    for (const char* present :
         {"\npp1_1284_4 = on\n", "\npp4_1284_4 = off\n", "\npp4_baudrate = 9600\n",
          "\npp4_parity = none\n", "\npp4_flowcontrol = xon\n", "\nnf4_trap_list2 = \n",
          "\nlp1_prt_port = 1\n", "\nlp2_prt_port = 2\n", "\nlp4_prt_port = 4\n",
          "\nlp5_prt_port = 1\n", "\nlp2_crlf = off\n"})
        EXPECT_NE(text.find(present), std::string::npos) << present;
    for (const char* absent : {"pp1_baudrate", "pp3_baudrate", "pp5_", "nf5_", "pp3_ecp"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    std::string expert = list(1);
    EXPECT_NE(expert.find("\npp4_fifolevel = 0\n"), std::string::npos);
    EXPECT_NE(expert.find("\nenpcCache = off\n"), std::string::npos);
}

TEST_F(ParamList, EmailTaskGetsCrLfAndSecretsShowOnlyWhenSet) {
    use_template("serial1");
    load_device();
    std::string text;
    // The body refers to text, and the task is given the address of body, so both must live until
    // run_ready has run the task.
    std::function<void()> body = [&] {
        task_set_crlf_lines(true);
        text = list(0);
    };
    FakeKernelClock::install_fake_clock(0);
    ASSERT_GE(task_create_fn(&body, "EMail"), 0); // the listing is written by the mail task
    FakeKernelClock::run_ready();
    FakeKernelClock::remove_fake_clock();
    ASSERT_FALSE(text.empty());
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        ASSERT_EQ(text[at - 1], '\r') << at;
    // A secret that is not set is listed with an empty value instead of asterisks.
    EXPECT_NE(text.find("\r\npasswd = \r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\npp1_baudrate = 9600\r\n"), std::string::npos);
}

TEST_F(ParamList, LogicalPrinterSettingsRecordReplacesOneElement) {
    use_template("usb1");
    load_device();
    // This is a copy of element 2, which is listed as lp3. Only the copy changes, so the last
    // listing, made without it, shows the live 9102 again.
    LpParams lp = g_params.lp[2];
    lp.tcp_port = 9999;
    std::string text = list(0, 2, &lp);
    EXPECT_NE(text.find("\nlp3_tcp_port = 9999\n"), std::string::npos);
    EXPECT_NE(text.find("\nlp2_tcp_port = 9101\n"), std::string::npos);
    EXPECT_NE(list(0).find("\nlp3_tcp_port = 9102\n"), std::string::npos);
}

TEST_F(ParamList, MailSignatureIsShownEscaped) {
    use_template("usb1");
    load_device();
    // The doubled backslashes pass the two-character escapes \r and \n, not real line ends, and
    // the listing shows them in that same form.
    ASSERT_EQ(params_set("nf_smtp_sign", "Regards\\r\\nPrint room"), 0);
    EXPECT_NE(list(0).find("\nnf_smtp_sign = Regards\\r\\nPrint room\n"), std::string::npos);
    // While a source is registered, its text is listed in place of the stored signature, and its
    // real newline comes out as the two characters \n.
    MailSignatureSource source{{}, [] { return "Default\nsignature"; }};
    params_signature_source_add(&source);
    EXPECT_NE(list(0).find("\nnf_smtp_sign = Default\\nsignature\n"), std::string::npos);
    // The source is a local object registered by address, so it has to be removed before the test
    // returns.
    params_signature_source_remove(&source);
}

TEST_F(ParamList, NeverWritesPastTheCapacity) {
    use_template("multi");
    load_device();
    std::string full = list(0);
    // The first header is 20 characters long, 21 with its newline, so 20 and 21 cut the text
    // around its end. full.size() is one short because of the terminator.
    for (size_t cap : {size_t(1), size_t(2), size_t(20), size_t(21), size_t(300), size_t(4097),
                       full.size(), full.size() + 1}) {
        // The 64 extra characters behind the capacity act as a guard area that has to stay
        // unchanged.
        std::vector<char> buf(cap + 64, '#');
        int n = params_list(buf.data(), cap, 0);
        ASSERT_GE(n, 0);
        EXPECT_LT(static_cast<size_t>(n), cap);
        EXPECT_EQ(buf[static_cast<size_t>(n)], '\0');
        // A cut listing is a plain prefix of the full one, and the result is the length written,
        // not the length needed.
        EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(n)),
                  full.substr(0, static_cast<size_t>(n)));
        for (size_t i = cap; i < buf.size(); ++i)
            ASSERT_EQ(buf[i], '#') << cap;
    }
    std::vector<char> exact(full.size() + 1);
    EXPECT_EQ(params_list(exact.data(), exact.size(), 0), static_cast<int>(full.size()));
    char none = '#';
    // With capacity 0 there is no room even for the terminator, so nothing may be written.
    EXPECT_EQ(params_list(&none, 0, 0), 0);
    EXPECT_EQ(none, '#');
}
