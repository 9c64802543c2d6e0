/*
 * Checks how the parameter file is loaded, changed, compacted and repaired. The file is 8192
 * bytes: records of name, NUL, value, NUL from the start, then free bytes of 0xFF. A typical test
 * writes a file, loads it, changes rows through params_set and compares both the file's bytes and
 * g_params, which holds the values in force. A second load then shows what was really stored, as
 * some rows take effect only at the next start. Later parts cover short, damaged and unreadable
 * files and full disks, with the fate of the password in each.
 */
#include "param_fixture.h"
#include "taking_firmware_sink.h"

#include <csignal>
#include <cstring>
#include <memory>
#include <random>
#include <vector>
#include <sys/resource.h>

namespace {

using Records = std::vector<std::pair<std::string, std::string>>;

class ParamFile : public DeviceRoot {
  protected:
    void SetUp() override {
        DeviceRoot::SetUp();
        write_product("device_types=UC\nusb_ports_phy=1\ndefault_name=NP\n");
    }
    // Loads the device and returns what it printed to stderr. Google Test allows one stderr
    // capture at a time, so a test that captures by itself must begin after this returns.
    std::string load_quietly() {
        testing::internal::CaptureStderr();
        load_device();
        return testing::internal::GetCapturedStderr();
    }
    std::string params_file() { return read_file("/etc/params.dat"); }
};

// One file and the two fields that differ between cases; the loop expects sys_location and
// hp_httpd to stay at their defaults throughout.
struct LoadCase {
    const char* what;
    Records records;
    uint16_t tp_port;
    uint8_t bonjour;
};

} // namespace

TEST_F(ParamFile, LoadCases) {
    const LoadCase cases[] = {
        {"later record overrides earlier", {{"bonjour", "off"}, {"bonjour", "on"}}, 4000, 1},
        {"unknown and out-of-range names are ignored",
         {{"lp0_crlf", "on"}, {"nat25_src", "1"}, {"no_such", "x"}, {"tp_port", "5000"}},
         5000,
         1},
        {"refused value leaves the field as it was",
         {{"tp_port", "5000"}, {"tp_port", "99999"}, {"bonjour", "maybe"}},
         5000,
         1},
        {"hidden name is skipped", {{"hp_httpd", "on"}, {"bonjour", "off"}}, 4000, 0},
        {"a value holding 0xFF hides nothing behind it",
         {{"sys_location", "a\xff"
                           "b"},
          {"bonjour", "off"},
          {"tp_port", "7"}},
         7,
         0},
        {"empty file", {}, 4000, 1},
    };
    for (const LoadCase& c : cases) {
        write_params(c.records);
        // Each load has to begin from the defaults, not from the values of the round before: the
        // 0xFF case leaves port 7 and bonjour 0, and the empty file after it must give 4000 and 1.
        load_quietly();
        EXPECT_EQ(g_params.tp_port, c.tp_port) << c.what;
        EXPECT_EQ(g_params.bonjour, c.bonjour) << c.what;
        // Holds for the value with 0xFF inside too: that record is dropped, while bonjour and
        // tp_port behind it are still applied.
        EXPECT_STREQ(g_params.sys_location, "") << c.what;
        EXPECT_EQ(g_params.hp_httpd, 0) << c.what;
    }
}

TEST_F(ParamFile, TruncatedLastRecordIsDropped) {
    std::string img = image({{"bonjour", "off"}, {"tp_port", "5000"}});
    // The first free byte, here 25: the bonjour record takes 12 bytes and the tp_port record 13.
    size_t end = img.find('\xff');
    std::string cut = "sys_location";
    cut += '\0';
    // Fills the file exactly: 8192 - 25 - 13 leaves 8154 characters, so no terminating NUL can be
    // found before the end.
    cut += std::string(8192 - end - cut.size(), 'x'); // value runs to the end, no NUL
    img.replace(end, cut.size(), cut);
    ASSERT_EQ(img.size(), 8192u);
    write_file("/etc/params.dat", img);
    std::string err = load_quietly();
    EXPECT_EQ(g_params.bonjour, 0);
    EXPECT_EQ(g_params.tp_port, 5000);
    EXPECT_STREQ(g_params.sys_location, "");
    EXPECT_NE(err.find("after the last record"), std::string::npos) << err;

    // The next record goes where the cut-off one began, and the rest is wiped.
    ASSERT_EQ(params_set("sys_contact", "ops"), 0);
    std::string after = params_file();
    EXPECT_EQ(after.substr(0, end), img.substr(0, end));
    // The record is 16 bytes, 12 for the name and 4 for the value, each with its NUL. The explicit
    // length keeps the embedded NULs in the string.
    EXPECT_EQ(after.substr(end, 16), std::string("sys_contact\0ops\0", 16));
    EXPECT_EQ(after.find_first_not_of('\xff', end + 16), std::string::npos);
    load_quietly();
    EXPECT_STREQ(g_params.sys_contact, "ops");
}

TEST_F(ParamFile, FileOfFreeBytesGivesDefaultsSilently) {
    write_file("/etc/params.dat", std::string(8192, '\xff'));
    // A file of nothing but free bytes is an ordinary empty store, so it gives no message, unlike
    // the junk in the next test.
    std::string err = load_quietly();
    EXPECT_EQ(err, "");
    EXPECT_EQ(g_params.tp_port, 4000);
    EXPECT_STREQ(g_params.sys_name, "NP");
}

TEST_F(ParamFile, RandomBytesGiveDefaultsAndAMessage) {
    // The fixed seed gives the same bytes on each run, as the standard defines this generator's
    // output, so a failure can be repeated.
    std::mt19937 rng(1234);
    std::string junk(8192, '\0');
    for (char& c : junk)
        c = static_cast<char>(rng() % 255 + 1); // no NULs: one endless name
    // NULs at 50, 147, 244 and so on split the junk into names and values, so the loader also
    // meets complete records that match no row.
    for (size_t i = 50; i < junk.size(); i += 97)
        junk[i] = '\0'; // and some junk records
    write_file("/etc/params.dat", junk);
    std::string err = load_quietly();
    EXPECT_NE(err.find("/etc/params.dat ignored"), std::string::npos) << err;
    EXPECT_EQ(g_params.tp_port, 4000);
    EXPECT_EQ(g_params.bonjour, 1);
    EXPECT_STREQ(g_params.sys_name, "NP");
    // Still usable: a set lands and survives the next load.
    ASSERT_EQ(params_set("tp_port", "4100"), 0);
    load_quietly();
    EXPECT_EQ(g_params.tp_port, 4100);
}

TEST_F(ParamFile, CreatedWithMode0600AndExistingFileTightened) {
    load_quietly();
    // There was no file before this load: loading creates it at full size with nothing but free
    // bytes.
    ASSERT_EQ(params_file(), std::string(8192, '\xff'));
    EXPECT_EQ(mode_of("/etc/params.dat"), 0600u);

    // The mode is widened behind the loader's back; the next load has to bring it back to 0600 and
    // not merely set it on creation.
    chmod(path("/etc/params.dat").c_str(), 0644);
    load_quietly();
    EXPECT_EQ(mode_of("/etc/params.dat"), 0600u);
}

TEST_F(ParamFile, ShortFileIsPaddedWithFreeBytes) {
    // The length 12 is given because the text holds NULs; a plain C string would end after the
    // first name.
    write_file("/etc/params.dat", std::string("bonjour\0off\0", 12));
    load_quietly();
    EXPECT_EQ(g_params.bonjour, 0);
    std::string img = params_file();
    ASSERT_EQ(img.size(), 8192u);
    // Byte 12 is the first after the record, so all that loading added is free space and the next
    // record can follow directly.
    EXPECT_EQ(img.find_first_not_of('\xff', 12), std::string::npos);
}

TEST_F(ParamFile, MailServerFallbacksAndPortMode) {
    write_params(
        {{"nf_pop3_srv", "192.0.2.25"}, {"nf_pop3_user", "printer"}, {"pp1_port_mode", "2"}});
    load_quietly();
    // An empty outgoing server is taken from the POP3 server, and an empty sender from the POP3
    // user. The second half of the test shows the same in the other direction.
    EXPECT_STREQ(g_params.nf_smtp_srv, "192.0.2.25");
    EXPECT_STREQ(g_params.nf_smtp_sndr, "printer");
    // The file says 2, but the mode in force after loading is 0.
    EXPECT_EQ(g_params.pp[0].port_mode, 0);

    write_params(
        {{"nf_smtp_srv", "mail.example"}, {"nf_smtp_sndr", "pr@example"}, {"nf_pop3_user", ""}});
    // nf_pop3_user is stored as an empty value and nf_pop3_srv is not stored at all; both count as
    // empty and are filled from the SMTP rows.
    load_quietly();
    EXPECT_STREQ(g_params.nf_smtp_srv, "mail.example");
    EXPECT_STREQ(g_params.nf_pop3_srv, "mail.example");
    EXPECT_STREQ(g_params.nf_pop3_user, "pr@example");
}

TEST_F(ParamFile, SetAppendsExactlyTheRecordAtTheOldEnd) {
    write_params({{"bonjour", "off"}});
    load_quietly();
    std::string before = params_file();
    ASSERT_EQ(params_set("sys_location", "Lab 2"), 0);
    std::string after = params_file();
    std::string rec("sys_location\0Lab 2\0", 19);
    std::string expect = before;
    // Offset 12 is the end of the bonjour record. The 19 new bytes replace 19 free ones, so the
    // file keeps its size and the comparison covers every byte.
    expect.replace(12, rec.size(), rec);
    EXPECT_EQ(after, expect);
    EXPECT_STREQ(g_params.sys_location, "Lab 2"); // applied at once

    // The same value again: -3 and the file is byte-identical.
    EXPECT_EQ(params_set("sys_location", "Lab 2"), -3);
    EXPECT_EQ(params_file(), after);
    // The third argument forces a store, but not when the record in the file already holds the
    // value; ForceStoresAnUnchangedValueWithoutRecord shows the case where it does write.
    EXPECT_EQ(params_set("sys_location", "Lab 2", 1), -3);
    EXPECT_EQ(params_file(), after);
}

TEST_F(ParamFile, SetRefusals) {
    load_quietly();
    std::string before = params_file();
    EXPECT_EQ(params_set("passwd", "*****"), -3);
    EXPECT_EQ(params_set("no_such", "1"), -3);
    EXPECT_EQ(params_set("hp_httpd", "on"), -3); // hidden row
    // Above 65535, the most the 16-bit port can hold; it must be refused, not wrapped to 4464.
    EXPECT_EQ(params_set("tp_port", "70000"), -3);
    // 0xFF is the byte that marks free space, so a value holding it is not written.
    EXPECT_EQ(params_set("sys_location", "x\xffy"), -3);
    EXPECT_EQ(params_set("tp_port", "4000"), -3); // unchanged, no record
    EXPECT_EQ(params_file(), before);
    EXPECT_EQ(g_params.tp_port, 4000);
}

TEST_F(ParamFile, ControlCharactersAreRefusedEveryWayIn) {
    load_quietly();
    std::string before = params_file();
    const char* const values[] = {"Lab\nsys_contact = injected",
                                  "x\r\nsys_name = snmpinj",
                                  "a\rb",
                                  "tab\there",
                                  "bell\a",
                                  "del\x7f"};
    // Three text rows are tried with each value, the signature among them, to show that no row
    // lets a raw control character through. The file is compared once at the end, which covers all
    // the attempts.
    for (const char* value : values) {
        SCOPED_TRACE(value);
        EXPECT_EQ(params_set("sys_location", value), -3);
        EXPECT_EQ(params_set("nf_smtp_sign", value), -3); // only its escapes stand for line ends
        EXPECT_EQ(params_set("lp1_job_start", value), -3);
    }
    EXPECT_EQ(params_file(), before);
    EXPECT_STREQ(g_params.sys_location, "");
    // A record that came into the file some other way is not applied either.
    write_params({{"sys_location", "Lab\nsys_contact = injected"}, {"sys_contact", "ok"}});
    load_quietly();
    EXPECT_STREQ(g_params.sys_location, "");
    // The refused record does not stop the load: the one after it is still applied.
    EXPECT_STREQ(g_params.sys_contact, "ok");
    // Text beyond ASCII is no control character.
    EXPECT_EQ(params_set("sys_location", "B\xc3\xbcro 2"), 0);
    // The two bytes c3 bc are one UTF-8 letter. Both lie above 0x7f and must not be mistaken for
    // control characters, even where char is signed.
    EXPECT_STREQ(g_params.sys_location, "B\xc3\xbcro 2");
}

TEST_F(ParamFile, HiddenRowsOfTheirOwnPagesAreSetByName) {
    load_quietly();
    struct Case {
        const char* name;
        const char* value;
    };
    const Case cases[] = {{"nat_local", "192.0.2.10"}, {"nat_remote", "192.0.2.11"},
                          {"nat3_src", "8080"},        {"nat3_tcp", "off"},
                          {"http_port", "8081"},       {"lrs_port", "9200"},
                          {"lrs_install_key", "off"},  {"ipsec", "on"},
                          {"ipsec_rule2_action", "1"}, {"iaddr_tmpl4_name", "Lab"}};
    for (const Case& c : cases)
        EXPECT_EQ(params_set(c.name, c.value), 0) << c.name;
    // Loading again makes the values below come from the file, which also covers rows that are not
    // applied when set.
    load_quietly();
    char text[64];
    for (const Case& c : cases) {
        void* field = nullptr;
        const ParamEntry* row = params_find(c.name, &field);
        ASSERT_NE(row, nullptr) << c.name;
        params_format(row, field, text, sizeof text);
        // Address rows are printed zero-padded, so their text differs from what was set. The fifth
        // letter tells the two apart: l in nat_local, r in nat_remote.
        EXPECT_STREQ(text, row->type == PT_IPV4
                               ? c.name[4] == 'l' ? "192.000.002.010" : "192.000.002.011"
                               : c.value)
            << c.name;
        // Still hidden: the listings and SNMP's lookup do not see them.
        EXPECT_EQ(params_lookup(c.name, &field), nullptr) << c.name;
    }
    EXPECT_EQ(g_params.http_port, 8081);
    // The names count from 1 and the array from 0, so nat3_src is nat[2].
    EXPECT_EQ(g_params.nat[2].src, 8080);
    std::vector<char> listing(64 * 1024);
    for (int expert : {0, 1}) {
        // Both arguments are evaluated before the string is built, so params_list has filled the
        // buffer by the time its text is copied.
        std::string text_list(listing.data(),
                              size_t(params_list(listing.data(), listing.size(), expert)));
        // These are searched as plain substrings, so a listed row with one of them anywhere in its
        // name or value would fail the test too.
        for (const char* absent : {"nat", "http_port", "lrs_", "ipsec", "iaddr"})
            EXPECT_EQ(text_list.find(absent), std::string::npos) << absent;
    }
    // Hidden rows that no page of their own sets stay unknown.
    EXPECT_EQ(params_set("hp_httpd", "on"), -3);
    EXPECT_EQ(params_find("hp_httpd", nullptr), nullptr);
}

// Rows stored together go into the file as one run of records after the old end, in order;
// an unchanged row is left out, and a refused one stores none of them.
TEST_F(ParamFile, RowsStoredTogetherAreOneRunOfRecords) {
    struct Case {
        const char* what;
        std::vector<ParamWrite> writes;
        int result;
        // The records expected after the starting ones; empty when the call must leave the file as
        // it was.
        Records appended;
        uint8_t gateway[4]; // in force after it: the gateway row applies at once
    };
    const Case cases[] = {
        {"three rows",
         {{"ip_addr", "198.51.100.7", 1}, {"ip_mask", "255.255.0.0", 1}, {"ip_gate", "0.0.0.0", 1}},
         0,
         {{"ip_addr", "198.51.100.7"}, {"ip_mask", "255.255.0.0"}, {"ip_gate", "0.0.0.0"}},
         {0, 0, 0, 0}},
        {"an unchanged row is left out",
         {{"ip_addr", "192.0.2.9", 0}, {"ip_mask", "255.255.0.0", 1}},
         0,
         {{"ip_mask", "255.255.0.0"}},
         {192, 0, 2, 1}},
        {"a refused value stores none",
         {{"ip_gate", "0.0.0.0", 1}, {"ip_mask", "mask", 1}},
         -3,
         {},
         {192, 0, 2, 1}},
        {"an unknown name stores none",
         {{"ip_gate", "0.0.0.0", 1}, {"no_such", "1"}},
         -3,
         {},
         {192, 0, 2, 1}},
        {"every row unchanged",
         {{"ip_addr", "192.0.2.9"}, {"ip_gate", "192.0.2.1"}},
         -3,
         {},
         {192, 0, 2, 1}},
    };
    const Records start = {
        {"ip_addr", "192.0.2.9"}, {"ip_mask", "255.255.255.0"}, {"ip_gate", "192.0.2.1"}};
    for (const Case& c : cases) {
        // Each case needs the starting file and a fresh load, since the first one changes both the
        // records and the gateway in force.
        write_params(start);
        load_quietly();
        EXPECT_EQ(params_set_all(c.writes.data(), c.writes.size()), c.result) << c.what;
        Records all = start;
        all.insert(all.end(), c.appended.begin(), c.appended.end());
        // Both sides are cut at their first 0xFF, which leaves the records in use; none of the
        // values here holds that byte.
        const std::string file = params_file(), expected = image(all);
        EXPECT_EQ(file.substr(0, file.find('\xff')), expected.substr(0, expected.find('\xff')))
            << c.what;
        EXPECT_EQ(memcmp(g_params.ip_gate, c.gateway, 4), 0) << c.what;
        const uint8_t address[4] = {192, 0, 2, 9}; // no apply flag: in force at the next start
        EXPECT_EQ(memcmp(g_params.ip_addr, address, 4), 0) << c.what;
    }
}

TEST_F(ParamFile, ForceStoresAnUnchangedValueWithoutRecord) {
    load_quietly();
    // 4000 is the default and in force already, but the file has no record of it; the third
    // argument makes it be written anyway.
    ASSERT_EQ(params_set("tp_port", "4000", 1), 0);
    // The literal is split because \0 directly followed by 4000 would be read as the octal escape
    // \040, a space, and then 00.
    EXPECT_EQ(params_file().substr(0, 13), std::string("tp_port\0"
                                                       "4000\0",
                                                       13));
}

TEST_F(ParamFile, RowWithoutApplyFlagTakesEffectAtNextStart) {
    load_quietly();
    ASSERT_EQ(params_set("bonjour", "off"), 0);
    // The call succeeded and the record is in the file, yet the old value stays in force until the
    // load below.
    EXPECT_EQ(g_params.bonjour, 1);
    load_quietly();
    EXPECT_EQ(g_params.bonjour, 0);
}

TEST_F(ParamFile, ListenersAreToldOfAppliedRowsAndAddressChanges) {
    // Static, because lambdas that convert to plain function pointers cannot capture a local. It
    // outlives the test, so it is cleared for a repeated run.
    static std::vector<std::string> told;
    told.clear();
    Listener applied, address;
    applied.notify = [](intptr_t arg) {
        const ParamApplied* a = reinterpret_cast<const ParamApplied*>(arg);
        // text is null for a row that holds no text, such as the port, and a std::string must not
        // be built from a null pointer.
        told.push_back(std::string(a->name) + "=" + (a->text ? a->text : "(not text)"));
    };
    address.notify = [](intptr_t) { told.push_back("address"); };
    // Both listeners are in place before the load, so what loading itself announces is recorded
    // too: the first "address" in the expected list.
    ASSERT_TRUE(event_listen(g_param_applied, &applied));
    ASSERT_TRUE(event_listen(g_param_ip_addr_changed, &address));
    load_quietly();
    ASSERT_EQ(params_set("sys_contact", "ops"), 0);
    ASSERT_EQ(params_set("tp_port", "4001"), 0);
    ASSERT_EQ(params_set("bonjour", "off"), 0); // no apply flag: applied at the next start
    // ip_addr is not applied by params_set, so no applied entry appears for it, but the address
    // listener is told.
    ASSERT_EQ(params_set("ip_addr", "192.0.2.7"), 0);
    EXPECT_EQ(params_set("sys_contact", "ops"), -3); // unchanged: nothing to tell
    // The listeners are locals, so they have to leave their lists before the function returns, or
    // the lists would point at dead objects.
    event_unlisten(&applied);
    event_unlisten(&address);
    const std::vector<std::string> expected{"address", "sys_contact=ops", "tp_port=(not text)",
                                            "address"};
    EXPECT_EQ(told, expected);
}

TEST_F(ParamFile, NobodyListeningStillAppliesTheRow) {
    // Confirms that no listener is left on either event, so the calls below really take the path
    // with nobody to tell.
    ASSERT_TRUE(event_quiet(g_param_applied));
    ASSERT_TRUE(event_quiet(g_param_ip_addr_changed));
    load_quietly();
    ASSERT_EQ(params_set("sys_contact", "ops"), 0);
    EXPECT_STREQ(g_params.sys_contact, "ops");
    ASSERT_EQ(params_set("ip_addr", "192.0.2.7"), 0);
}

TEST_F(ParamFile, StoreIpFromThePanel) {
    load_quietly();
    EXPECT_TRUE(params_ip_addr_is_zero());
    const uint8_t addr[4] = {192, 0, 2, 9};
    // Unlike params_set on ip_addr, this puts the address in force at once and also records who
    // set it.
    ASSERT_EQ(params_store_ip_addr(addr, IP_SET_BY_PRINTER_PANEL), 0);
    EXPECT_EQ(memcmp(g_params.ip_addr, addr, 4), 0);
    EXPECT_EQ(g_params.ip_set_by, 5);
    EXPECT_FALSE(params_ip_addr_is_zero());
    load_quietly();
    EXPECT_EQ(memcmp(g_params.ip_addr, addr, 4), 0);
    EXPECT_EQ(g_params.ip_set_by, 5);
}

TEST_F(ParamFile, SetFailsWhileTheFlashIsHeld) {
    load_quietly();
    partition_firmware_sink_add(&taking_firmware_sink());
    // The open handle keeps the flash taken until partition_close; a change in between has to
    // fail.
    int fw = partition_open(0x62);
    ASSERT_EQ(fw, 0);
    // -1 means the change could not be stored, as opposed to -3 for a value that is refused or
    // unchanged. The same call succeeds once the handle is closed.
    EXPECT_EQ(params_set("sys_contact", "ops"), -1);
    partition_close(fw);
    partition_firmware_sink_remove(&taking_firmware_sink());
    EXPECT_EQ(params_set("sys_contact", "ops"), 0);
}

TEST_F(ParamFile, FullFileIsCompactedToNewestRecordOfEachName) {
    Records recs;
    size_t used = 0;
    // Records of 13 and 17 bytes alternate, and 17 is the larger. The loop stops at 8173 bytes:
    // 272 pairs of 30 and one more tp_port record, which leaves 19 bytes free.
    for (int i = 0; used + 17 <= 8185; ++i) {
        std::pair<std::string, std::string> r = {i % 2 ? "sys_contact" : "tp_port",
                                                 std::to_string(5000 + i)};
        used += r.first.size() + r.second.size() + 2;
        recs.push_back(r);
    }
    write_params(recs);
    load_quietly();
    ASSERT_EQ(params_set("sys_location", "Hall"), 0);
    std::string img = params_file();
    ASSERT_EQ(img.size(), 8192u);
    // Newest first: the last record of each name, in reverse order of their last appearance.
    const auto& last = recs[recs.size() - 1];
    // The last two records carry the two different names, so they are the newest of each: tp_port
    // with 5544 and sys_contact with 5543.
    const auto& before_last = recs[recs.size() - 2];
    std::string expect = last.first + '\0' + last.second + '\0' + before_last.first + '\0' +
                         before_last.second + '\0' + std::string("sys_location\0Hall\0", 18);
    // The 545 old records shrink to two, 13 + 17 bytes, and the new one follows them with 18, so
    // 48 bytes are in use.
    EXPECT_EQ(img.substr(0, expect.size()), expect);
    // What the old records occupied must be free again, or the next load would find junk behind
    // the last record.
    EXPECT_EQ(img.find_first_not_of('\xff', expect.size()), std::string::npos);
    load_quietly();
    EXPECT_STREQ(g_params.sys_location, "Hall");
}

TEST_F(ParamFile, NoRoomEvenAfterCompaction) {
    Records recs;
    size_t used = 0;
    for (int i = 0; used < 8150; ++i) {
        char name[16];
        // Each name is different, so compaction finds no older duplicate to drop, and names
        // without a row are kept like the others.
        snprintf(name, sizeof name, "junk%05d", i);
        recs.push_back({name, "v"});
        // A record takes 12 bytes: nine for the name, one for the value and two NULs. The loop
        // ends at 680 records, 8160 bytes, with 32 left.
        used += strlen(name) + 3;
    }
    write_params(recs);
    load_quietly();
    testing::internal::CaptureStderr();
    // The record needs 13 + 61 = 74 bytes, more than the 32 that are left.
    EXPECT_EQ(params_set("sys_location", std::string(60, 'L').c_str()), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("FATAL ERROR ParamPartition (free:"), std::string::npos) << err;
    EXPECT_EQ(params_file().size(), 8192u);
    // The failed store must give the partition back, or later changes would fail as well.
    EXPECT_EQ(partition_mode(), 0); // released
}

TEST_F(ParamFile, MailSignatureEscapes) {
    load_quietly();
    ASSERT_EQ(params_set("nf_smtp_sign", "Line1\\nLine2"), 0);
    // The file keeps the backslash and the letter, while memory holds a real line feed; raw line
    // ends are refused by params_set.
    EXPECT_STREQ(g_params.nf_smtp_sign, "Line1\nLine2");
    std::string after = params_file();
    // The same signature with CR LF writes nothing.
    EXPECT_EQ(params_set("nf_smtp_sign", "Line1\\r\\nLine2"), 0);
    // The CR LF form means the same text in memory, so nothing is appended, although the call
    // returns 0 and not the -3 other unchanged values give.
    EXPECT_EQ(params_file(), after);
    load_quietly();
    EXPECT_STREQ(g_params.nf_smtp_sign, "Line1\nLine2");
}

// ---- A damaged or short file: the intact records count, the password is never lost ------

namespace {

// Lets no file of this process grow past `bytes` (a full disk as a writer sees it) while it
// lives; SIGXFSZ is ignored so the write fails with EFBIG instead of ending the process.
struct FileSizeLimit {
    // The limit and the handler belong to the whole process, so both are kept here to be put back.
    // Google Test's stderr capture also writes to a file, so messages must stay below the limit
    // too.
    rlimit saved{};
    void (*saved_handler)(int) = nullptr;
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved);
        saved_handler = signal(SIGXFSZ, SIG_IGN);
        // Starting from the saved pair leaves the hard limit alone. Lowering that as well would
        // keep an unprivileged process from raising the soft limit again.
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // The limit goes back before the handler; in the other order a write in between could
        // still end the process with SIGXFSZ.
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, saved_handler);
    }
};

// Joins the records without the free bytes behind them, so the result is a short file, in contrast
// to the full-size image().
std::string records(const Records& recs) {
    std::string out;
    for (auto& [n, v] : recs)
        out += n + '\0' + v + '\0';
    return out;
}

// Takes 18 + 14 + 12 = 44 bytes. The password lies in the middle, so damage after the last record
// leaves it intact.
const Records kStored = {{"ip_addr", "192.0.2.1"}, {"passwd", "s3cret"}, {"bonjour", "off"}};

struct DamageCase {
    const char* what;
    std::string bytes;  // the file as found
    rlim_t size_limit;  // 0: the file can be filled
    const char* passwd; // the password in force; nullptr: locked
    const char* message;
};

} // namespace

TEST_F(ParamFile, DamagedFilesKeepTheirRecordsAndNeverLoseThePassword) {
    const std::string intact = records(kStored);
    // 14 bytes: the name with its NUL, then two letters of a value whose NUL is missing. Added to
    // the 44 intact bytes it makes the 58 named in the messages.
    const std::string cut_record = std::string("sys_contact\0ad", 14);
    const DamageCase cases[] = {
        {"short file on a full disk", intact + cut_record, 4096, "s3cret",
         "/etc/params.dat holds 58 of 8192 bytes and cannot be filled (File too large): the "
         "records in it are used\n"},
        {"short file, filled", intact + cut_record, 0, "s3cret",
         "/etc/params.dat held 58 of 8192 bytes, the rest is filled as free\n"},
        {"short file holding an empty password",
         records({{"ip_addr", "192.0.2.1"}, {"passwd", ""}}), 0, "", "held 26 of 8192 bytes"},
        {"cut before the password record", records({{"ip_addr", "192.0.2.1"}}) + "pass", 0, nullptr,
         "the device password is locked until a factory reset\n"},
        {"whole file with a damaged tail", image({{"ip_addr", "192.0.2.1"}}).replace(40, 3, "zzz"),
         0, nullptr, "the device password is locked until a factory reset\n"},
        {"whole clean file without a password", image({{"ip_addr", "192.0.2.1"}}), 0, "", ""},
    };
    // The password is locked when damage might have swallowed its record. An intact record counts
    // even if it is empty, and a whole file with nothing but free bytes after its records shows
    // that none was stored.
    for (const DamageCase& c : cases) {
        write_file("/etc/params.dat", c.bytes);
        std::string err;
        {
            // A pointer makes the limit optional, and the inner block ends it right after the
            // load. The 4096 bytes hold the records but not the full 8192, so filling the file
            // fails.
            std::unique_ptr<FileSizeLimit> limit;
            if (c.size_limit) limit = std::make_unique<FileSizeLimit>(c.size_limit);
            err = load_quietly();
        }
        EXPECT_EQ(memcmp(g_params.ip_addr, "\xc0\x00\x02\x01", 4), 0) << c.what;
        // Stops the test here, as the strlen below would crash on a null pointer.
        ASSERT_NE(g_params.passwd, nullptr) << c.what;
        if (c.passwd) {
            EXPECT_STREQ(g_params.passwd, c.passwd) << c.what;
            EXPECT_EQ(err.find("locked"), std::string::npos) << c.what << ": " << err;
        } else {
            EXPECT_EQ(strlen(g_params.passwd), 15u) << c.what; // unguessable, never empty
        }
        // An empty message demands complete silence; any other must appear somewhere in the
        // output.
        if (*c.message) {
            EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
        } else {
            EXPECT_EQ(err, "") << c.what;
        }
        // The stored bytes are still there (a short file gains only free bytes).
        EXPECT_EQ(params_file().substr(0, c.bytes.size()), c.bytes) << c.what;
    }
}

TEST_F(ParamFile, ShortFileOnAFullDiskStillTakesChanges) {
    write_file("/etc/params.dat", records(kStored));
    {
        // The 44 bytes of records and the 16 of the new one fit below 4096, so the change can be
        // written although the file never reaches its full size.
        FileSizeLimit limit(4096);
        load_quietly();
        ASSERT_EQ(params_set("sys_contact", "ops"), 0);
    }
    // The limit has been lifted by now, so this load reads what was stored under it and can fill
    // the file.
    load_quietly();
    EXPECT_STREQ(g_params.sys_contact, "ops");
    EXPECT_STREQ(g_params.passwd, "s3cret");
    EXPECT_EQ(g_params.bonjour, 0);
}

TEST_F(ParamFile, FullDiskNeverCostsTheFile) {
    // Records up to the limit: the next record would have to grow the file.
    Records recs = kStored;
    size_t used = records(recs).size();
    // Each record adds 13 bytes to the first 44, so the loop ends at 4087. The modulo keeps the
    // port at four digits and the record size constant.
    for (int i = 0; used < 4080; ++i) {
        recs.push_back({"tp_port", std::to_string(5000 + i % 10)});
        used = records(recs).size();
    }
    const std::string stored = records(recs);
    write_file("/etc/params.dat", stored);
    // Set to the exact size of the file: old bytes can be rewritten, but a single byte more fails.
    // It stays in force until the test ends, so loading cannot fill the file either.
    FileSizeLimit limit(stored.size());
    load_quietly();
    testing::internal::CaptureStderr();
    EXPECT_EQ(params_set("sys_location", "somewhere far away"), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("/etc/params.dat not written: File too large"), std::string::npos) << err;
    // Neither the failed append nor any attempt to make room may have touched the records that
    // were there.
    EXPECT_EQ(params_file().substr(0, stored.size()), stored);
    EXPECT_EQ(partition_mode(), 0);
}

TEST_F(ParamFile, UnreadableFileLocksThePassword) {
    // A directory in the file's place opens for reading but cannot be read, which gives the EISDIR
    // text without depending on permissions that root would bypass.
    std::filesystem::create_directories(path("/etc/params.dat"));
    std::string err = load_quietly();
    EXPECT_NE(err.find("params_load: /etc/params.dat cannot be read (Is a directory)"),
              std::string::npos)
        << err;
    ASSERT_NE(g_params.passwd, nullptr);
    // It is unknown whether a password was stored, so a 15-character one is put in force instead
    // of the empty default; other rows such as the port keep their defaults.
    EXPECT_EQ(strlen(g_params.passwd), 15u);
    EXPECT_EQ(g_params.tp_port, 4000);
}

TEST_F(ParamFile, FileThatCannotBeCreatedGivesDefaults) {
    // Without its directory the file can be neither found nor created. Here the password stays
    // empty, unlike in the test above, where something exists but cannot be read.
    std::filesystem::remove_all(path("/etc"));
    std::string err = load_quietly();
    EXPECT_NE(err.find("params_load: /etc/params.dat cannot be created (No such file or "
                       "directory), defaults kept"),
              std::string::npos)
        << err;
    EXPECT_STREQ(g_params.passwd, ""); // nothing was ever stored
}

namespace {

struct AddressCase {
    const char* name;
    const char* typed;
    const char* stored;
};

// Rows whose text reaches a file or a peer as it stands: an address in them is kept in its
// plain form (the device lists addresses zero-padded; a leading zero reads as octal elsewhere).
const AddressCase ADDRESS_CASES[] = {
    {"iaddr_tmpl4_ip_remote", "198.051.100.007", "198.51.100.7"},
    {"iaddr_tmpl5_ip_remote", "198.051.100.000/024", "198.51.100.0/24"},
    {"iaddr_tmpl6_ip_remote", "000.000.000.000/0", "0.0.0.0/0"},
    {"sntp_server", "198.051.100.123", "198.51.100.123"},
    {"nf_smtp_srv", "192.000.002.025", "192.0.2.25"},
    {"nf_pop3_srv", "192.000.002.110", "192.0.2.110"},
    {"nf_trap_ip1", "192.000.002.162", "192.0.2.162"},
    {"nf_trap_ip2", "192.000.002.163", "192.0.2.163"},
    {"monitor_host", "192.000.002.011", "192.0.2.11"},
    // Names and IPv6 addresses are no dotted addresses: kept as typed.
    {"nf_smtp_srv", "mail.example.org", "mail.example.org"},
    {"sntp_server", "2001:db8::7b", "2001:db8::7b"},
    {"iaddr_tmpl4_ip6_remote", "2001:db8::0007", "2001:db8::0007"},
    // Rows that are no address keep what was typed.
    {"sys_location", "010.000.000.001", "010.000.000.001"},
};

// Gives the text in force for a row, or null for an unknown name, which EXPECT_STREQ reports as a
// mismatch. The cast is right for text rows alone, whose field is a char pointer; a port or an
// address must not be asked for here.
const char* text_of(const char* name) {
    void* field = nullptr;
    const ParamEntry* row = params_find(name, &field);
    return row ? *static_cast<char**>(field) : nullptr;
}

} // namespace

TEST_F(ParamFile, ZeroPaddedAddressesAreStoredInTheirPlainForm) {
    for (const AddressCase& c : ADDRESS_CASES) {
        // Each case starts from an empty file, so its record begins at byte 0 and can be compared
        // with the start of the file.
        write_params({});
        load_quietly();
        ASSERT_EQ(params_set(c.name, c.typed), 0) << c.name;
        std::string record = std::string(c.name) + '\0' + c.stored + '\0';
        EXPECT_EQ(params_file().substr(0, record.size()), record) << c.name;
        load_quietly();
        EXPECT_STREQ(text_of(c.name), c.stored) << c.name;
        // The plain form of what is stored is no change.
        EXPECT_EQ(params_set(c.name, c.stored), -3) << c.name;
        // A record written before (or by hand) loads in the plain form too.
        write_params({{c.name, c.typed}});
        // This time the zero-padded text comes from the file and never passes through params_set,
        // so the loader has to convert it by itself.
        load_quietly();
        EXPECT_STREQ(text_of(c.name), c.stored) << c.name;
    }
}
