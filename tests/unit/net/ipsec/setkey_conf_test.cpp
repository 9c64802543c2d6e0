// The policy file written from the stored rules: each case a parameter set and the exact
// policy lines it gives, in order, between the flush and the end of the file.
#include <sstream>

#include "ipsec_fixture.h"

namespace {

// The printer's own address: the destination of each "in" policy that names it and the source of
// the matching "out" policy.
constexpr const char* LOCAL = "192.168.1.10";
// Must equal the start of the written file to the byte, including the path passed by the tests,
// since lines_after_header() cuts the text by this length.
constexpr const char* HEADER = "# setkey configuration file /var/setkey.conf\n\n"
                               "# Flush the SAD and SPD\nflush;\nspdflush;\n\n";

// One row of the table. The settings are applied on top of the defaults, and the lines are the
// complete expected list, so an extra, missing or moved line fails the case.
struct SetkeyCase {
    // Printed with a failure to tell which row it was.
    const char* what;
    Settings settings;
    std::vector<std::string> lines;
};

// The closing lines when the default action is to pass: an in and out pair for IPv4, then one for
// IPv6. It must stay above CASES, which copies it during start-up; objects in one source file are
// initialised in the order they are defined.
const std::vector<std::string> DEFAULTS_NONE = {
    "spdadd 0.0.0.0/0 0.0.0.0/0 any -P in none;", "spdadd 0.0.0.0/0 0.0.0.0/0 any -P out none;",
    "spdadd ::/0 ::/0 any -P in none;", "spdadd ::/0 ::/0 any -P out none;"};

std::vector<std::string> with(std::vector<std::string> first,
                              const std::vector<std::string>& then) {
    // The first list was taken by value, so the append changes a copy and DEFAULTS_NONE can be
    // passed again and again.
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// Rule 1 with the given templates and action.
Settings rule1(const char* address, const char* services, const char* action,
               const char* sa = "0") {
    // The cases below show the actions: "0" passes, "1" discards and "2" requires IPsec. Only the
    // last uses the IPsec template, so the others leave it at "0".
    return {{"ipsec_rule1_enabled", "on"},
            {"ipsec_rule1_iaddr_tmpl", address},
            {"ipsec_rule1_iserv_tmpl", services},
            {"ipsec_rule1_action", action},
            {"ipsec_rule1_ipsec_tmpl", sa}};
}

Settings plus(Settings a, const Settings& b) {
    // Appends without looking for names already present, so the settings keep the order in which
    // they are written.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<SetkeyCase> CASES = {
    {"nothing configured passes everything", {}, DEFAULTS_NONE},
    {"the discarding default",
     {{"ipsec_def_action", "1"}},
     {"spdadd 0.0.0.0/0 0.0.0.0/0 any -P in discard;",
      "spdadd 0.0.0.0/0 0.0.0.0/0 any -P out discard;", "spdadd ::/0 ::/0 any -P in discard;",
      "spdadd ::/0 ::/0 any -P out discard;"}},
    {"the DHCP bypass",
     {{"ipsec_dhcp", "on"}},
     with({"spdadd 255.255.255.255 192.168.1.10[67] 17 -P in none;",
           "spdadd 192.168.1.10[67] 255.255.255.255 17 -P out none;"},
          DEFAULTS_NONE)},
    {"all IPv4 hosts and services dropped: no HTTPS bypass, no IPv4 default",
     plus(rule1("2", "1", "1"), {{"ipsec_def_action", "1"}}),
     {"spdadd 0.0.0.0/0 192.168.1.10 any -P in discard;",
      "spdadd 192.168.1.10 0.0.0.0/0 any -P out discard;", "spdadd ::/0 ::/0 any -P in discard;",
      "spdadd ::/0 ::/0 any -P out discard;"}},
    {"raw printing over IPsec, one pair per logical printer",
     plus(plus(rule1("4", "2", "2", "1"), {{"iaddr_tmpl4_name", "printer hosts"},
                                           {"iaddr_tmpl4_ip_remote", "0.0.0.0/0"},
                                           {"iserv_tmpl2_name", "raw"},
                                           {"iserv_tmpl2_services", "Socketprinting"},
                                           {"ipsec_tmpl1_name", "sa"},
                                           {"ipsec_tmpl1_key_exchange", "1"}}),
          {{"lp1_tcp_port", "9100"}, {"lp2_tcp_port", "9101"}}),
     [] {
         // The list is built by a function called on the spot, because part of it comes from a
         // loop. The two ports set in this case are written out here.
         std::vector<std::string> l = {
             "spdadd 0.0.0.0/0 192.168.1.10[9100] 6 -P in ipsec esp/transport//require;",
             "spdadd 192.168.1.10[9100] 0.0.0.0/0 6 -P out ipsec esp/transport//require;",
             "spdadd 0.0.0.0/0 192.168.1.10[9101] 6 -P in ipsec esp/transport//require;",
             "spdadd 192.168.1.10[9101] 0.0.0.0/0 6 -P out ipsec esp/transport//require;"};
         // The other printers keep their built-in raw ports.
         for (int port = 9102; port <= 9107; ++port) {
             // Ports 9102 to 9107 give six pairs, so with the two above there are eight printers
             // and 16 lines.
             std::string p = std::to_string(port);
             l.push_back("spdadd 0.0.0.0/0 192.168.1.10[" + p +
                         "] 6 -P in ipsec esp/transport//require;");
             l.push_back("spdadd 192.168.1.10[" + p +
                         "] 0.0.0.0/0 6 -P out ipsec esp/transport//require;");
         }
         // The four default lines follow, which makes 20 in all.
         return with(l, DEFAULTS_NONE);
     }()},
    {"with AH, IPP named twice, the HTTPS bypass of a discarding default",
     plus(rule1("4", "2", "2", "1"), {{"iaddr_tmpl4_name", "host"},
                                      {"iaddr_tmpl4_ip_remote", "198.51.100.5"},
                                      {"iserv_tmpl2_name", "ipp"},
                                      {"iserv_tmpl2_services", "IPP,IPP"},
                                      {"ipsec_tmpl1_name", "sa"},
                                      {"ipsec_tmpl1_key_exchange", "1"},
                                      {"ipsec_key_exchange1_with_ah", "on"},
                                      {"ipsec_def_action", "1"}}),
     {"spdadd 198.51.100.5 192.168.1.10[631] 6 -P in ipsec esp/transport//require "
      "ah/transport//require;",
      "spdadd 192.168.1.10[631] 198.51.100.5 6 -P out ipsec esp/transport//require "
      "ah/transport//require;",
      "spdadd 198.51.100.5 192.168.1.10[631] 6 -P in ipsec esp/transport//require "
      "ah/transport//require;",
      "spdadd 192.168.1.10[631] 198.51.100.5 6 -P out ipsec esp/transport//require "
      "ah/transport//require;",
      "spdadd 198.51.100.5 192.168.1.10[443] 6 -P in none;",
      "spdadd 192.168.1.10[443] 198.51.100.5 6 -P out none;",
      "spdadd 0.0.0.0/0 0.0.0.0/0 any -P in discard;",
      "spdadd 0.0.0.0/0 0.0.0.0/0 any -P out discard;", "spdadd ::/0 ::/0 any -P in discard;",
      "spdadd ::/0 ::/0 any -P out discard;"}},
    {"the FTP bypass, and a host rule before a network rule",
     plus(plus(rule1("5", "2", "0"), {{"iaddr_tmpl5_name", "net"},
                                      {"iaddr_tmpl5_ip_remote", "198.51.100.0/24"},
                                      {"iaddr_tmpl6_name", "host"},
                                      {"iaddr_tmpl6_ip_remote", "198.51.100.9/32"},
                                      {"iserv_tmpl2_name", "snmp"},
                                      {"iserv_tmpl2_services", "SNMP,ICMP"},
                                      {"ipsec_ftp", "on"},
                                      {"ipsec_def_action", "1"}}),
          {{"ipsec_rule2_enabled", "on"},
           {"ipsec_rule2_iaddr_tmpl", "6"},
           {"ipsec_rule2_iserv_tmpl", "2"},
           {"ipsec_rule2_action", "0"}}),
     {"spdadd 198.51.100.9/32 192.168.1.10 1 -P in none;",
      "spdadd 192.168.1.10 198.51.100.9/32 1 -P out none;",
      "spdadd 198.51.100.9/32 192.168.1.10[161] 17 -P in none;",
      "spdadd 192.168.1.10[161] 198.51.100.9/32 17 -P out none;",
      "spdadd 198.51.100.9/32 192.168.1.10 any -P in none;",
      "spdadd 192.168.1.10 198.51.100.9/32 any -P out none;",
      "spdadd 198.51.100.0/24 192.168.1.10 1 -P in none;",
      "spdadd 192.168.1.10 198.51.100.0/24 1 -P out none;",
      "spdadd 198.51.100.0/24 192.168.1.10[161] 17 -P in none;",
      "spdadd 192.168.1.10[161] 198.51.100.0/24 17 -P out none;",
      "spdadd 198.51.100.0/24 192.168.1.10 any -P in none;",
      "spdadd 192.168.1.10 198.51.100.0/24 any -P out none;",
      "spdadd 0.0.0.0/0 0.0.0.0/0 any -P in discard;",
      "spdadd 0.0.0.0/0 0.0.0.0/0 any -P out discard;", "spdadd ::/0 ::/0 any -P in discard;",
      "spdadd ::/0 ::/0 any -P out discard;"}},
    {"a rule without a service template takes no part",
     {{"ipsec_rule1_enabled", "on"}, {"ipsec_rule1_iaddr_tmpl", "2"}},
     DEFAULTS_NONE},
    {"a service name not in the table writes nothing",
     plus(rule1("2", "2", "0"), {{"iserv_tmpl2_name", "x"}, {"iserv_tmpl2_services", "HTTP"}}),
     with({"spdadd 0.0.0.0/0 192.168.1.10[80] 6 -P in none;",
           "spdadd 192.168.1.10[80] 0.0.0.0/0 6 -P out none;"},
          DEFAULTS_NONE)},
};

std::vector<std::string> lines_after_header(const std::string& text) {
    std::vector<std::string> lines;
    // substr throws when the text is shorter than HEADER, so the table test checks the heading
    // before it calls this.
    std::istringstream in(text.substr(strlen(HEADER)));
    // getline drops the newline and gives no extra entry for the one that ends the file. An empty
    // line in the middle would be kept and make the comparison fail.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Adds nothing to the base; it gives these tests a suite name of their own. They call the text
// writer directly, so no loader is needed.
class SetkeyConf : public IpsecParams {};

} // namespace

TEST_F(SetkeyConf, WritesThePolicyLinesOfEachParameterSet) {
    for (const SetkeyCase& c : CASES) {
        // All cases share g_params. Without the reset, rule 2 of the host and network case would
        // still be enabled in the cases after it.
        params_defaults();
        // A failure here ends the whole test, while a wrong list below is reported and the next
        // case still runs.
        ASSERT_EQ(apply(c.settings), 0) << c.what;
        std::string text = setkey_conf_text(g_params, LOCAL, "/var/setkey.conf");
        ASSERT_EQ(text.compare(0, strlen(HEADER), HEADER), 0) << c.what << "\n" << text;
        EXPECT_EQ(lines_after_header(text), c.lines) << c.what << "\n" << text;
    }
}

TEST_F(SetkeyConf, MulticastBypassesListEveryGroupInOrder) {
    ASSERT_EQ(apply({{"ipsec_slp", "on"}}), 0);
    std::vector<std::string> lines =
        lines_after_header(setkey_conf_text(g_params, LOCAL, "/var/setkey.conf"));
    // Eight multicast groups with an in and an out line each make 16, followed by the four default
    // lines.
    ASSERT_EQ(lines.size(), 16u + 4u);
    // The group counted k from 0 has its in line at 2k and its out line at 2k + 1. Port 427 is the
    // SLP port.
    EXPECT_EQ(lines[0], "spdadd 224.0.0.1 192.168.1.10[427] 17 -P in none;");
    EXPECT_EQ(lines[1], "spdadd 192.168.1.10[427] 224.0.0.1 17 -P out none;");
    // Index 15 is thus the out line of the eighth and last group.
    EXPECT_EQ(lines[15], "spdadd 192.168.1.10[427] 239.255.255.253 17 -P out none;");
}
