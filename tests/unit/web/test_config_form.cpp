// cgibin/configure against a real parameter file: field splitting and decoding, the assembled
// mask and list fields, checkboxes, languages, WEP and LRS keys, and the answers.
#include <cstring>
#include <string>
#include <vector>

#include "params/param_fixture.h"
#include "ui/ui.h"
#include "web/config_page.h"
#include "web/configure_form.h"
#include "web/http_connection.h"
#include "web/page_table.h"

namespace {

class ConfigureForm : public DeviceRoot {
  protected:
    void SetUp() override {
        DeviceRoot::SetUp();
        write_product("device_types=UC\nusb_ports_phy=1\ndefault_name=NP\n");
        write_params({{"ip_addr", "192.168.10.2"}, {"hp_jetadmin", "on"}});
        testing::internal::CaptureStderr();
        load_device();
        testing::internal::GetCapturedStderr();
        language_init();
        page_table_init();
        config_pages_register();
        c.reset();
        strcpy(c.language, "en");
        loaded_language_ = g_params.language;
    }
    // The language the tests stored goes back to the loaded one: the fixtures after read the
    // page language from the parameters.
    void TearDown() override {
        params_set("language", loaded_language_.c_str(), 0);
        language_init();
        DeviceRoot::TearDown();
    }
    FormOutcome apply(const std::string& query) {
        std::vector<char> text(query.begin(), query.end());
        text.push_back('\0');
        return form_apply_query(c, text.data());
    }
    int answer(const std::string& query) {
        snprintf(c.query, PAGE_QUERY_SIZE, "%s", query.c_str());
        int n = configure_page(c);
        page = std::string(c.output, static_cast<size_t>(n));
        return n;
    }
    std::string file() { return read_file("/etc/params.dat"); }
    static std::string value(const char* name) {
        char text[300];
        return config_value(name, text, sizeof text);
    }
    HttpConnection c;
    std::string page;

  private:
    std::string loaded_language_;
};

TEST_F(ConfigureForm, KeyTextToBytesAndBack) {
    struct Case {
        const char* text;
        int count;
        const char* shown;
    } cases[] = {
        {"\"abc\"", 4, "\"abc\",/0"},
        {"01 02 ff", 3, "/1,/2,/ff"},
        {"1,2", 2, "/1,/2"},              // a lone digit before a separator
        {"\"ab\"41\"c\"", 4, "\"abAc\""}, // 41 is 'A': one printable run
        {"\"a\\\"", 2, "\"a\\\""},        // the backslash is a plain character
        {"", 2, "/0,/0"},
        {"zz 7", 1, "/7"},
    };
    for (const Case& k : cases) {
        uint8_t bytes[32];
        memset(bytes, 0xAA, sizeof bytes);
        EXPECT_EQ(key_text_to_bytes(k.text, bytes), 32);
        char shown[200];
        key_bytes_to_text(bytes, shown, sizeof shown, k.count);
        EXPECT_STREQ(shown, k.shown) << k.text;
    }
    // Key text beyond 32 bytes is ignored; the text round-trips through the display form.
    uint8_t bytes[32];
    key_text_to_bytes(std::string(80, 'f').c_str(), bytes);
    for (uint8_t b : bytes)
        EXPECT_EQ(b, 0xFF);
    char shown[200];
    key_bytes_to_text(bytes, shown, sizeof shown, 32);
    uint8_t again[32];
    key_text_to_bytes(shown, again);
    EXPECT_EQ(memcmp(bytes, again, 32), 0);
}

TEST_F(ConfigureForm, WepKeysByMode) {
    struct Case {
        int mode;
        const char* key;
        const char* stored;
    } cases[] = {
        {1, "abcde", "abcde"},
        {1, "abcd", ""},
        {2, "0123456789", "0x0123456789"},
        {2, "012345678", ""},
        {2, "012345678g", ""},
        {3, "abcdefghijklm", "abcdefghijklm"},
        {4, "0123456789abcdef0123456789", "0x0123456789abcdef0123456789"},
        {4, "0123456789", ""},
        {0, "abcde", ""},
        {1, "abc\xc3\xa4", ""}, // a character above 127
    };
    for (const Case& k : cases) {
        c.wep_key_mode = k.mode;
        char value[40];
        snprintf(value, sizeof value, "%s", k.key);
        wep_key_valid(c, value);
        EXPECT_STREQ(value, k.stored) << k.mode << " " << k.key;
    }
}

TEST_F(ConfigureForm, StayFieldsDecideThePageAndStoreNothingElse) {
    std::string before = file();
    FormOutcome o = apply("page=31&S_K_P=x");
    EXPECT_EQ(o.show_page, 31);
    EXPECT_EQ(o.stay, 1);
    EXPECT_EQ(o.stored, 0);
    EXPECT_EQ(file(), before);
    o = apply("page=31&next=36&S_S_P=go");
    EXPECT_EQ(o.show_page, 36);
    o = apply("S_S_P=go&next=36&page=31"); // "next" after the button is too late
    EXPECT_EQ(o.show_page, 31);
}

TEST_F(ConfigureForm, TrapMasksAndListsAreAssembled) {
    FormOutcome o = apply("nf2_trap_mask_begin=on&nf2_trap_mask1=1&nf2_trap_mask1=4&"
                          "nf2_trap_mask_end=on&nf1_trap_list_begin=on&nf1_trap_list1=3&"
                          "nf1_trap_list1=17&nf1_trap_list_end=on&S_K_P=x");
    EXPECT_EQ(value("nf2_trap_mask1"), "5");
    EXPECT_EQ(value("nf2_trap_mask2"), "0");
    EXPECT_EQ(value("nf1_trap_list1"), "3,17,");
    EXPECT_EQ(value("nf1_trap_list2"), "");
    EXPECT_NE(file().find(std::string("nf2_trap_mask1\0"
                                      "5\0",
                                      17)),
              std::string::npos);
    EXPECT_EQ(o.stored, 2);
    // The same masks again change nothing; fewer boxes clear bits.
    EXPECT_EQ(apply("nf2_trap_mask_begin=on&nf2_trap_mask1=4&nf2_trap_mask1=1&"
                    "nf2_trap_mask_end=on")
                  .stored,
              0);
    apply("nf2_trap_mask_begin=on&nf2_trap_mask1=4&nf2_trap_mask_end=on");
    EXPECT_EQ(value("nf2_trap_mask1"), "4");
    // Ticked alert boxes of a ZELO port arrive as numbers: a list with a comma after each.
    apply("nf3_mail_list_begin=on&nf3_mail_list2=7&nf3_mail_list2=12&nf3_mail_list_end=on");
    EXPECT_EQ(value("nf3_mail_list2"), "7,12,");
}

TEST_F(ConfigureForm, CheckboxesStoreOnlyTheirLastValue) {
    std::string before = file();
    // Ticked and unchanged: the hidden "off" and the "on" store nothing.
    EXPECT_EQ(apply("hp_jetadmin=off&hp_jetadmin=on").stored, 0);
    EXPECT_EQ(file(), before);
    // Cleared: only the hidden "off" arrives.
    EXPECT_EQ(apply("hp_jetadmin=off").stored, 1);
    EXPECT_NE(file().find(std::string("hp_jetadmin\0off\0", 16)), std::string::npos);
}

TEST_F(ConfigureForm, ValuesAreDecodedNamesAreNot) {
    apply("sys_descr=a%2Fb+c&sys%5Fcontact=x");
    EXPECT_EQ(value("sys_descr"), "a/b c");
    EXPECT_EQ(value("sys_contact"), "");
    // A field without '=' is a name with an empty value; '&' before '=' belongs to the name.
    EXPECT_EQ(apply("sys_location").stored, 0);
}

TEST_F(ConfigureForm, AddressWrittenWithZerosIsNoChange) {
    std::string before = file();
    FormOutcome o = apply("ip_addr=192.168.010.002&ip_mask=255.255.255.000&S_K_P=x");
    EXPECT_EQ(file().find("ip_set_by"), std::string::npos);
    EXPECT_EQ(o.stored, 1); // the mask was not stored before: 255.255.255.0 is a change
    o = apply("ip_addr=192.168.10.3");
    EXPECT_EQ(o.stored, 2);
    EXPECT_NE(file().find(std::string("ip_set_by\0"
                                      "12\0",
                                      13)),
              std::string::npos);
}

TEST_F(ConfigureForm, LanguagesAreCheckedAndAnsweredIn) {
    EXPECT_EQ(apply("language=xx").stored, 0);
    EXPECT_STREQ(c.language, "en");
    EXPECT_EQ(apply("language=fr").stored, 1);
    EXPECT_STREQ(c.language, "fr");
    EXPECT_EQ(value("language"), "fr");
    strcpy(c.language, "en");
    answer("language=de&page=31&S_K_P=x");
    const char* previous = language_select("de");
    std::string german = ui_text(TXT_GENERAL, UI_TEXT_UTF8, 0);
    language_select(previous);
    EXPECT_NE(page.find(german), std::string::npos);
    EXPECT_NE(page.find("ACTION=\"/cgibin/configure_de\""), std::string::npos);
}

TEST_F(ConfigureForm, LrsKeyKeptWhenMaskedAndCutByType) {
    for (const char* name : {"lrs_key", "lrs_type", "lrs_install_key", "lrs_change_key"})
        params_unhide(name);
    params_set("lrs_key", "\"0123456789abcdefXYZ\"");
    apply("lrs_key=*****&lrs_type=16");
    EXPECT_STREQ(g_params.lrs_key, "\"0123456789abcdef\"");
    apply("lrs_key=41+42&lrs_type=24");
    EXPECT_STREQ(g_params.lrs_key, "\"AB\",/0,/0,/0,/0,/0,/0,/0,/0,/0,/0,/0,/0,/0,/0,/0,/0,/0,/0,"
                                   "/0,/0,/0,/0");
    apply("lsr_reset=1");
    EXPECT_STREQ(g_params.lrs_key, "");
}

TEST_F(ConfigureForm, Answers) {
    struct Case {
        const char* query;
        const char* heading;
        int after;
    } cases[] = {
        {"", "Invalid password!", AFTER_NOTHING},
        {"sys_descr=new&page=31", "Print server is restarting.", AFTER_RESTART},
        {"sys_descr=new&page=31", "Nothing to be changed.", AFTER_NOTHING},
    };
    for (const Case& k : cases) {
        c.after_action = AFTER_NOTHING;
        answer(k.query);
        EXPECT_NE(page.find(std::string("<H1>") + k.heading + "</H1>\n"), std::string::npos)
            << k.query << page;
        EXPECT_EQ(c.after_action, k.after) << k.query;
    }
    // The restart page refreshes to the form's page.
    c.after_action = AFTER_NOTHING;
    answer("sys_descr=other&page=36");
    EXPECT_NE(page.find("config/tcp_en.html"), std::string::npos) << page;
    // Staying answers the page itself, showing the new value.
    answer("sys_descr=shown&page=31&S_K_P=x");
    EXPECT_NE(page.find("VALUE=\"shown\""), std::string::npos);
    EXPECT_EQ(c.page_id, 31);
}

} // namespace
