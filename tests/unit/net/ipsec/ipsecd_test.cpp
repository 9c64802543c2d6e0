// Task "ipsecd"'s work against a stand-in loader: the files it writes (private), the loader
// runs it makes, the uploaded files it links, and a loader that hangs.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "ipsec_fixture.h"

namespace {

// Fixture for the start and stop functions run end to end. A test sets parameters with apply(),
// where 0 is success, calls the function, then reads back the files it left and the loader's log.
class Ipsecd : public IpsecParams {
  protected:
    // The built-in setting uses uploaded files: these tests use the stored rules.
    void SetUp() override {
        IpsecParams::SetUp();
        // A fatal failure in SetUp keeps googletest from running the test body, so no test goes on
        // with the wrong ipsec_config.
        ASSERT_EQ(apply({{"ipsec_config", "0"}}), 0);
    }
    // The log holds one loader argument per line, and later runs add to it: "-F" and then "-FP"
    // reads back as "-F\n-FP\n".
    std::string recorded() { return read_file("/flash/setkey.log"); }
    // lstat looks at the link itself; stat would follow it and report the target, so S_ISLNK could
    // not hold. A missing file gives false.
    bool is_link(const char* logical) {
        struct stat st {};
        return lstat(path(logical).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
};

} // namespace

TEST_F(Ipsecd, WritesThePolicyFileAndLoadsIt) {
    install_loader();
    ASSERT_EQ(apply({{"ipsec_dhcp", "on"}}), 0);
    ASSERT_EQ(start_setkey(), 0);
    EXPECT_EQ(recorded(), "-f\n" + path("/var/setkey.conf").string() + "\n");
    std::string given = read_file("/flash/setkey.given");
    // Protocol 17 is UDP and port 67 the DHCP server's. The second address is the printer's own,
    // here still 0.0.0.0.
    EXPECT_NE(given.find("spdadd 255.255.255.255 0.0.0.0[67] 17 -P in none;\n"), std::string::npos)
        << given;
    // Equal texts show that the file was complete before the loader read it.
    EXPECT_EQ(given, read_file("/var/setkey.conf"));
    EXPECT_EQ(mode_of("/var/setkey.conf"), 0600u);
    EXPECT_EQ(mode_of("/var/ipsec"), 0700u);
}

TEST_F(Ipsecd, KeysArePrivate) {
    // The numbers in the rule pick templates counted from 1, so the peer's details sit under
    // iaddr_tmpl4. Action 2 requires IPsec, and certificate 0 selects the pre-shared key.
    ASSERT_EQ(apply({{"ipsec_rule1_enabled", "on"},
                     {"ipsec_rule1_iaddr_tmpl", "4"},
                     {"ipsec_rule1_iserv_tmpl", "1"},
                     {"ipsec_rule1_action", "2"},
                     {"ipsec_rule1_ipsec_tmpl", "1"},
                     {"iaddr_tmpl4_name", "peer"},
                     {"iaddr_tmpl4_ip_remote", "198.51.100.7"},
                     {"ipsec_tmpl1_name", "sa"},
                     {"ipsec_tmpl1_certificate", "0"},
                     {"ipsec_tmpl1_psk", "s3cret"},
                     {"ipsec_tmpl1_key_exchange", "1"}}),
              0);
    // A log left from an earlier run, so that its absence below shows start_racoon() removed it.
    write_file("/var/tmp/racoon.log", "old\n");
    ASSERT_EQ(start_racoon(), 0);
    EXPECT_EQ(read_file("/etc/psk.txt"), "198.51.100.7    s3cret\n");
    EXPECT_EQ(mode_of("/etc/psk.txt"), 0600u);
    EXPECT_EQ(mode_of("/var/racoon.conf"), 0600u);
    EXPECT_EQ(mode_of("/var/ipsec"), 0700u);
    EXPECT_FALSE(exists("/var/tmp/racoon.log"));
}

TEST_F(Ipsecd, UploadedFilesAreLinkedInsteadOfWritten) {
    install_loader();
    ASSERT_EQ(apply({{"ipsec_config", "1"}}), 0);
    std::filesystem::create_directories(path("/etc/ipsec"));
    write_file("/etc/ipsec/setkey.conf", "flush;\n");
    write_file("/etc/ipsec/racoon.conf", "# mine\n");
    ASSERT_EQ(start_setkey(), 0);
    ASSERT_EQ(start_racoon(), 0);
    EXPECT_TRUE(is_link("/var/setkey.conf"));
    // The loader reads through the link and so gets the uploaded text.
    EXPECT_EQ(read_file("/flash/setkey.given"), "flush;\n");
    EXPECT_EQ(read_file("/var/racoon.conf"), "# mine\n");
    // With uploaded files the stored keys are not written out either.
    EXPECT_FALSE(exists("/etc/psk.txt"));
}

TEST_F(Ipsecd, TheFlushIsTwoLoaderRuns) {
    install_loader();
    stop_racoon();
    EXPECT_EQ(recorded(), "-F\n-FP\n");
}

TEST_F(Ipsecd, TheDumpIsReadWithinTheCallersRoom) {
    install_loader("one two three four");
    char buffer[8];
    // Eight bytes hold seven characters and the closing NUL, so "one two three four" is cut to
    // "one two" and 7 is returned.
    EXPECT_EQ(call_setkey(buffer, sizeof buffer, "-D"), 7);
    EXPECT_STREQ(buffer, "one two");
    EXPECT_EQ(recorded(), "-D\n");
}

TEST_F(Ipsecd, AHangingLoaderIsKilledAtItsTimeLimit) {
    // With exec the sleep takes the place of the shell, so killing the loader's process ends the
    // sleep too and leaves no child behind.
    install_loader("", 0, "exec sleep 30\n");
    const char* args[] = {"-D", nullptr};
    char out[16];
    // Starts at 99 so that the 0 expected below must have been written by setkey_run() on the
    // timeout path.
    size_t length = 99;
    EXPECT_EQ(setkey_run(args, out, sizeof out, &length, 200), -2);
    EXPECT_EQ(length, 0u);
}

TEST_F(Ipsecd, AMissingLoaderIsAnError) {
    const char* args[] = {"-F", nullptr};
    // No loader is installed in this test. setkey_run() reports 255, while call_setkey() turns the
    // same failure into zero bytes read.
    EXPECT_EQ(setkey_run(args, nullptr, 0, nullptr), 255);
    char out[16];
    EXPECT_EQ(call_setkey(out, sizeof out, "-D"), 0);
}

TEST_F(Ipsecd, AnIncompleteRuleIsSwitchedOffThroughTheStore) {
    install_loader();
    // Rule 2 names no address template: it cannot take part.
    ASSERT_EQ(apply({{"ipsec_rule2_enabled", "on"}, {"ipsec_rule2_action", "2"}}), 0);
    ASSERT_EQ(start_setkey(), 0);
    // Rule 2 in the parameter names is index 1 in the array.
    EXPECT_EQ(g_params.ipsec_rule[1].enabled, 0);
    // The explicit length keeps the embedded NULs: 19 characters of name, a NUL, 3 of value and a
    // NUL make 24. Without it the string would end after the name.
    const std::string record("ipsec_rule2_enabled\0off\0", 24);
    EXPECT_NE(read_file("/etc/params.dat").find(record), std::string::npos);
}
