/*
 * Checks how parameter names are resolved, how value texts are parsed and formatted, and which
 * defaults and visible rows a product gets. Most tests write the product data, load the device,
 * and then work on g_params either directly or through params_lookup, which yields a table row and
 * the address of the live field. That row tells params_parse and params_format how to treat the
 * field. The product data has to be in place before the load, because the rules are applied there.
 * A few tests build rows by hand or walk the whole table instead.
 */
#include "param_fixture.h"

#include <cstring>

namespace {

class ParamValues : public DeviceRoot {
  protected:
    // Writing comes first because the load evaluates the product text. A test may call this again
    // to switch to another product within the same device root.
    void load(const char* product) {
        write_product(product);
        load_device();
    }
    // Parses text into the live field of name; -2 when the name is not found.
    int parse(const char* name, const char* text) {
        void* field = nullptr;
        const ParamEntry* row = params_lookup(name, &field);
        // The separate code keeps a hidden or misspelt name from passing as a refused value, which
        // is -1.
        if (!row) return -2;
        return params_parse(row, field, text);
    }
    // Gives null for an unknown name and for a hidden row alike, so the tests also use it to ask
    // whether a row is visible.
    void* field(const char* name) {
        void* f = nullptr;
        return params_lookup(name, &f) ? f : nullptr;
    }
    std::string text(const char* name) {
        void* f = nullptr;
        const ParamEntry* row = params_lookup(name, &f);
        if (!row) return "<none>";
        char buf[512];
        params_format(row, f, buf, sizeof buf);
        return buf;
    }
};

// A null expected address means that the lookup has to fail.
struct LookupCase {
    const char* name;
    void* expected;
};

} // namespace

TEST_F(ParamValues, IndexedNamesResolveToTheirElement) {
    load("device_types=UC\nusb_ports_phy=1\n");
    // Numbers in names count from 1. lp9 is past the eight elements and resolves to the first one,
    // while lp0 is refused. In nf2_mail_mask1 the 2 picks the element and the 1 belongs to the
    // field name; nf_mail_addr1 has no element number at all. Header rows cannot be looked up as
    // parameters.
    const LookupCase cases[] = {
        {"lp1_tcp_port", &g_params.lp[0].tcp_port},
        {"lp9_tcp_port", &g_params.lp[0].tcp_port},
        {"lp8_crlf", &g_params.lp[7].crlf},
        {"pp2_1284_4", &g_params.pp[1].p1284_4},
        {"ip3_sender", &g_params.ip[2].sender},
        {"nf2_mail_mask1", &g_params.nf[1].mail_mask1},
        {"nf_mail_addr1", &g_params.nf_mail_addr1},
        {"ip_addr", &g_params.ip_addr},
        {"lp_redirect", &g_params.lp_redirect},
        {"lp0_crlf", nullptr},
        {"pp1_crlf", nullptr},
        {"lp1_1284_4", nullptr},
        {"lpx_crlf", nullptr},
        {"_crlf", nullptr},
        {"# General Parameters", nullptr},
        {"", nullptr},
        {"no_such_name", nullptr},
        {"wifi_psk", nullptr}, // hidden without Wi-Fi hardware
        {"ipsec", nullptr},    // the IPsec rows are hidden
    };
    for (const LookupCase& c : cases)
        EXPECT_EQ(field(c.name), c.expected) << c.name;
}

TEST_F(ParamValues, NatAndIpsecNumbers) {
    load("device_types=U\n");
    // These rows are hidden after the load and would resolve to null. An array row is unhidden by
    // its suffix, which covers its elements together.
    for (const char* n : {"# IPsec Parameters", "_src", "_enabled", "_name"})
        params_unhide(n);
    EXPECT_EQ(field("nat1_src"), &g_params.nat[0].src);
    // A leading zero is accepted, so 07 is element 6.
    EXPECT_EQ(field("nat07_src"), &g_params.nat[6].src);
    EXPECT_EQ(field("nat24_src"), &g_params.nat[23].src);
    // The nat numbers end at 24 and a higher one is refused, unlike ipsec_rule5 and iaddr_tmpl9
    // below, which fall back to the first element.
    EXPECT_EQ(field("nat25_src"), nullptr);
    EXPECT_EQ(field("nat0_src"), nullptr);
    EXPECT_EQ(field("ipsec_rule5_enabled"), &g_params.ipsec_rule[0].enabled);
    EXPECT_EQ(field("ipsec_rule2_enabled"), &g_params.ipsec_rule[1].enabled);
    EXPECT_EQ(field("ipsec_rule0_enabled"), nullptr);
    // "_name" exists in several arrays: the prefix picks the array.
    EXPECT_EQ(field("iaddr_tmpl3_name"), &g_params.iaddr_tmpl[2].name);
    EXPECT_EQ(field("iaddr_tmpl9_name"), &g_params.iaddr_tmpl[0].name);
}

// The listed text is checked after a refusal too, where it has to be the value from before.
struct ParseCase {
    const char* name;
    const char* text;
    int result;         // 0 accepted, -1 refused
    const char* listed; // value text afterwards
};

TEST_F(ParamValues, ParseAndFormatEveryType) {
    load("device_types=UC\nusb_ports_phy=1\n");
    // The cases run in order on the same live fields, so a refused case expects what an earlier
    // one left behind; moving a line changes the result of others. An octet keeps its low eight
    // bits: 300 - 256 = 44, and an empty octet counts as 0. Parsing the password mask is refused,
    // so sending a listing back does not replace the password. The byte 0xFF, which fills a
    // parameter file after its last record, is refused in a text.
    const ParseCase cases[] = {
        {"ip_addr", "010.9.0.053", 0, "010.009.000.053"},
        {"ip_addr", "", 0, "000.000.000.000"},
        {"ip_addr", "1.2.3", -1, "000.000.000.000"},
        {"ip_addr", "1.2.3.4.5", -1, "000.000.000.000"},
        {"ip_addr", "1..3.4", 0, "001.000.003.004"},
        {"ip_addr", "300.2.3.4", 0, "044.002.003.004"},
        {"ip_addr", "1.2.3.x", -1, "044.002.003.004"},
        {"ip_addr", "1.2.3.4444444444444", -1, "044.002.003.004"}, // longer than 15
        {"ip_gate", "192.168.1.10", 0, "192.168.001.010"},
        {"bonjour", "off", 0, "off"},
        {"bonjour", "yes", -1, "off"},
        {"bonjour", "on", 0, "on"},
        {"tp_port", "9100", 0, "9100"},
        {"tp_port", "65536", -1, "9100"},
        {"tp_port", "12ab", -1, "9100"},
        {"tp_port", "-1", -1, "9100"},
        {"zebra_port", "4200", -1, "4201"},
        {"zebra_port", "4242", 0, "4242"},
        {"hp_ens", "ff", 0, "000000ff"},
        {"hp_ens", "0xFFFFFFFF", 0, "ffffffff"},
        {"hp_ens", "1FFFFFFFF", -1, "ffffffff"},
        {"hp_ens", "xyz", -1, "ffffffff"},
        {"tp_bandwidthval", "1600", 0, "1600"},
        {"tp_bandwidthval", "1599", -1, "1600"},
        {"tp_bandwidthval", "1000001", -1, "1600"},
        {"sp_mode", "Auto", 0, "Auto"},
        {"sp_mode", "PostScript", 0, "PostScript"},
        {"sp_mode", "Pascal", -1, "PostScript"},
        {"lp1_mode", "Auto", -1, "ASCII"},
        {"lp1_mode", "Velmora", 0, "Velmora"},
        {"lp1_mode", "DATAMAX", 0, "DATAMAX"},
        {"lp1_prt_port", "2", 0, "2"},
        {"lp1_prt_port", "3", 0, "2"}, // the device has two ports: accepted, not stored
        {"lp1_prt_port", "x", -1, "2"},
        {"lp1_prt_port", "12", -1, "2"},
        {"passwd", "secret", 0, "*****"},
        {"passwd", "*****", -1, "*****"},
        {"passwd", "", 0, ""},
        {"passwd", "seventeen-chars-x", -1, ""},
        {"language", "de", 0, "de"},
        {"language", "sv", -1, "de"},
        {"language", "eng", -1, "de"},
        {"sys_location", "Room \xff 12", -1, ""},
        {"sys_location", "Room 12", 0, "Room 12"},
    };
    for (const ParseCase& c : cases) {
        EXPECT_EQ(parse(c.name, c.text), c.result) << c.name << " = " << c.text;
        EXPECT_EQ(text(c.name), c.listed) << c.name << " = " << c.text;
    }
}

// The ParseAndFormatEveryType product accepts DATAMAX for the same row; with hw_project=297 it is
// refused. PostScript still passes, so the row itself works.
TEST_F(ParamValues, HalvernEditionRefusesDatamax) {
    load("hw_project=297\ndevice_types=U\nusb_ports_phy=1\n");
    EXPECT_EQ(parse("lp1_mode", "DATAMAX"), -1);
    EXPECT_EQ(parse("lp1_mode", "Halvern-Z"), -1);
    EXPECT_EQ(parse("lp1_mode", "PostScript"), 0);
}

TEST_F(ParamValues, RefusedBoundedValueLeavesFieldAsItWas) {
    load("device_types=U\n");
    ASSERT_EQ(parse("nf_mAccHistCnt1", "30"), 0);
    EXPECT_EQ(parse("nf_mAccHistCnt1", "0"), -1);
    EXPECT_EQ(parse("nf_mAccHistCnt1", "61"), -1);
    // Reads the field directly, so a value stored before the bounds check would show up here.
    EXPECT_EQ(g_params.nf_mAccHistCnt1, 30);
}

TEST_F(ParamValues, MacAndProtocolTypes) {
    // Parsing and formatting need just a row and an address, so hand-made rows can work on local
    // variables without a loaded device.
    ParamEntry mac_row = {nullptr, "mac", PT_MAC, 0, 0, 0, 17, nullptr};
    uint8_t mac[6] = {};
    // Groups may have one digit and either letter case; the formatted text has two lower-case
    // digits each, 17 characters in all.
    EXPECT_EQ(params_parse(&mac_row, mac, "00:C0:eb:1:2:ff"), 0);
    char buf[32];
    params_format(&mac_row, mac, buf, sizeof buf);
    EXPECT_STREQ(buf, "00:c0:eb:01:02:ff");
    EXPECT_EQ(params_parse(&mac_row, mac, "00:c0:eb:01:02"), -1);
    EXPECT_EQ(params_parse(&mac_row, mac, "00:c0:eb:01:02:fg"), -1);

    ParamEntry proto_row = {nullptr, "proto", PT_PROTOCOL, 0, 0, 0, 10, nullptr};
    uint8_t proto = 0;
    EXPECT_EQ(params_parse(&proto_row, &proto, "TBCP"), 0);
    EXPECT_EQ(proto, 8);
    params_format(&proto_row, &proto, buf, sizeof buf);
    EXPECT_STREQ(buf, "TBCP");
    // 0x6 has two bits set, yet it is listed as a single name.
    proto = 0x6;
    params_format(&proto_row, &proto, buf, sizeof buf);
    EXPECT_STREQ(buf, "BCP1");
    EXPECT_EQ(params_parse(&proto_row, &proto, "BCP3"), -1);

    ParamEntry printer_row = {nullptr, "printer", PT_PRINTER, 0, 0, 1, 1, nullptr};
    uint8_t printer = 3;
    // Printer numbers are written from 1 and stored from 0, so "8" becomes 7. "9" is accepted but
    // not stored, and the 3 stays.
    EXPECT_EQ(params_parse(&printer_row, &printer, "9"), 0);
    EXPECT_EQ(printer, 3);
    EXPECT_EQ(params_parse(&printer_row, &printer, "8"), 0);
    EXPECT_EQ(printer, 7);
}

TEST_F(ParamValues, DefaultsOfTheTable) {
    load("device_types=U\n");
    EXPECT_STREQ(g_params.language, "en");
    EXPECT_EQ(g_params.hp_ens, 0x3u);
    EXPECT_EQ(g_params.debug_flags, 0x48200003u);
    EXPECT_EQ(g_params.sntp_update, 0x400u);
    EXPECT_EQ(g_params.pp[5].critical_error, 0xC301u);
    EXPECT_EQ(g_params.pp[7].strobe, 1640);
    EXPECT_STREQ(g_params.pp[3].parity, "none");
    EXPECT_STREQ(g_params.lrs_key, " ");
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(g_params.lp[i].tcp_port, 9100 + i);
    // On this product lp2 to lp5 each come with one special setting switched on, while lp1 stays
    // plain.
    EXPECT_EQ(g_params.lp[1].crlf, 1);
    EXPECT_EQ(g_params.lp[2].ascii_ps, 1);
    EXPECT_EQ(g_params.lp[3].banner, 1);
    EXPECT_EQ(g_params.lp[4].hexdump, 1);
    EXPECT_EQ(g_params.lp[0].crlf, 0);
    EXPECT_STREQ(g_params.ip[0].sender, "*");
    EXPECT_STREQ(g_params.ip[1].sender, "");
    EXPECT_EQ(g_params.nat[0].src, 80);
    EXPECT_EQ(g_params.nat[11].dst, 49124);
    EXPECT_EQ(g_params.nat[11].udp, 1);
    EXPECT_EQ(g_params.nat[10].udp, 0);
    EXPECT_EQ(g_params.nat[13].src, 0);
    EXPECT_EQ(g_params.nat[13].tcp, 0);
    EXPECT_EQ(memcmp(g_params.nat_local, "\xc0\xa8\x9c\x9c", 4), 0);
    EXPECT_STREQ(g_params.iaddr_tmpl[1].name, "All IPv4 addresses");
    EXPECT_STREQ(g_params.iaddr_tmpl[1].ip_remote, "0.0.0.0/0");
    EXPECT_STREQ(g_params.iaddr_tmpl[2].ip6_local, "::/0");
    EXPECT_STREQ(g_params.iaddr_tmpl[1].ip6_local, "");
    EXPECT_STREQ(g_params.ipsec_key_exchange[0].name, "IKE Default");
    EXPECT_EQ(g_params.ipsec_key_exchange[0].pfs_group, 0);
    EXPECT_EQ(g_params.ipsec_key_exchange[1].pfs_group, 1);
    EXPECT_STREQ(g_params.ipsec_key_exchange[1].auth_algo_ph2, "hmac_sha1");
    EXPECT_EQ(g_params.eap_auth_inner, 0);
    EXPECT_STREQ(g_params.sntp_server, "pool.ntp.org");
}

TEST_F(ParamValues, ProductRulesSetVisibilityAndDefaults) {
    // Three device types give three ports, whose kinds are checked below as 1, 2 and 3.
    // default_name fills both the system name and the POP3 user.
    load("device_types=UCS\nusb_ports_phy=1\ndefault_name=NPX\n");
    EXPECT_STREQ(g_params.sys_name, "NPX");
    EXPECT_STREQ(g_params.nf_pop3_user, "NPX");
    EXPECT_EQ(g_port_kind[0], 1);
    EXPECT_EQ(g_port_kind[1], 2);
    EXPECT_EQ(g_port_kind[2], 3);
    EXPECT_EQ(g_params.pp[0].p1284_4, 1);
    EXPECT_EQ(g_params.epson_monitor, 1);
    EXPECT_EQ(g_params.ipv6, 1);
    EXPECT_NE(field("ipv6_addr"), nullptr);
    EXPECT_NE(field("pp3_baudrate"), nullptr);
    EXPECT_NE(field("lp1_prt_port"), nullptr);
    // Ports are stored from 0 and handed out in turn over the three ports, so index 3 wraps round
    // to port 0.
    EXPECT_EQ(g_params.lp[1].prt_port, 1);
    EXPECT_EQ(g_params.lp[2].prt_port, 2);
    EXPECT_EQ(g_params.lp[3].prt_port, 0);
    // With several ports the special settings that lp2 and lp5 have in DefaultsOfTheTable are off.
    EXPECT_EQ(g_params.lp[1].crlf, 0);
    EXPECT_EQ(g_params.lp[4].hexdump, 0);
    EXPECT_EQ(field("pp1_ecp"), nullptr); // only project 314 shows it
}

// A parallel printer may speak PJL or IEEE 1284.4: a product with one lets them be switched on.
TEST_F(ParamValues, ParallelPortShowsItsPrinterRows) {
    load("device_types=C\nusb_ports_phy=0\n");
    EXPECT_NE(field("pp1_pjl"), nullptr);
    EXPECT_NE(field("pp1_1284_4"), nullptr);
    EXPECT_NE(field("pp1_compat_poll"), nullptr);
    EXPECT_EQ(field("pp1_baudrate"), nullptr);
}

TEST_F(ParamValues, EditionRules) {
    load("hw_project=297\ndevice_types=U\nusb_ports_phy=1\n");
    EXPECT_EQ(g_params.pp[0].panel, 1);
    EXPECT_EQ(g_params.pp[0].ecp, 1);
    EXPECT_EQ(field("sp_mode"), nullptr);
    EXPECT_NE(field("pp1_panel"), nullptr);

    // The second load has to start from the table defaults again, or the panel row shown for the
    // first product would stay visible.
    load("hw_project=314\ndevice_types=U\nusb_ports_phy=1\n");
    EXPECT_EQ(g_params.pp[0].ecp, 1);
    EXPECT_EQ(g_params.pp[0].rev_imm, 1);
    // The table default is 0xC301; this product clears the lowest bit.
    EXPECT_EQ(g_params.pp[0].critical_error, 0xC300u);
    EXPECT_NE(field("pp1_ecp"), nullptr);
    EXPECT_EQ(field("pp1_panel"), nullptr); // earlier load's flags do not leak
}

TEST_F(ParamValues, WifiRowsFollowTheHardware) {
    load("device_types=U\n");
    EXPECT_EQ(field("wifi_psk"), nullptr);
    // Takes effect at once, without another load. The flag also outlives loads, which is why the
    // fixture resets it before each test.
    params_set_wifi_present(true);
    EXPECT_EQ(field("wifi_psk"), &g_params.wifi_psk);
    // Stays hidden even with the hardware present.
    EXPECT_EQ(field("wifi_roamivalshort"), nullptr);
    load("device_types=U\n"); // a later load keeps what the hardware told
    EXPECT_EQ(field("wifi_psk"), &g_params.wifi_psk);
    params_set_wifi_present(false);
    EXPECT_EQ(field("wifi_psk"), nullptr);
}

TEST_F(ParamValues, HideAndUnhide) {
    load("device_types=U\n");
    params_hide("bonjour");
    EXPECT_EQ(field("bonjour"), nullptr);
    params_unhide("bonjour");
    EXPECT_NE(field("bonjour"), nullptr);
    // Neither an empty name nor one starting with the byte 0xFF may hide a row. The literal is
    // split because the b of bonjour is a hex digit and would otherwise be taken into the \xff
    // escape.
    params_hide("");
    params_hide("\xff"
                "bonjour");
    EXPECT_NE(field("bonjour"), nullptr);
}

TEST(ParamHex, Digits) {
    for (char c : std::string("09afAF"))
        EXPECT_TRUE(is_hex_digit(c)) << c;
    // Mostly the direct neighbours of the accepted ranges: / and : around the digits, @ and G
    // around A to F, and ` and g around a to f.
    for (char c : std::string("gG/:@` "))
        EXPECT_FALSE(is_hex_digit(c)) << c;
}

TEST_F(ParamValues, EveryRowDefaultFitsAndEveryValueTextParsesBack) {
    load("device_types=UCS\nusb_ports_phy=1\n");
    int rows = 0;
    // Walks the table itself instead of looking names up, so hidden rows are covered too. The row
    // with a null name ends it.
    for (const ParamEntry* row = g_param_table; row->name; ++row, ++rows) {
        if (row->type == PT_HEADER || row->type == PT_FIRST_HEADER) {
            EXPECT_EQ(strncmp(row->name, "# ", 2), 0) << row->name;
            continue;
        }
        const ParamArray* a = param_array(row);
        // A leading underscore marks a row that belongs to an array, since the element prefix
        // comes in front of it.
        EXPECT_EQ(a != nullptr, row->name[0] == '_') << row->name;
        int count = a ? a->count : 1;
        for (int e = 0; e < count; ++e) {
            // The address is the start of g_params plus the row's offset plus the element number
            // times the stride. A plain row counts as one element with stride 0.
            const uint8_t* live = reinterpret_cast<const uint8_t*>(&g_params) + row->field +
                                  static_cast<size_t>(e) * (a ? a->stride : 0);
            char text[600];
            params_format(row, live, text, sizeof text);
            // A set secret is formatted as asterisks, which do not parse back.
            if (row->flags & PF_SECRET) continue;
            // Parse the listed text back into a copy: the same value must come out.
            alignas(8) uint8_t copy[8] = {};
            char* copy_text = nullptr;
            // A text field holds a pointer, so the parser gets the address of a pointer that
            // starts as null. Other types are parsed into the small aligned buffer.
            void* field = row->type == PT_TEXT ? static_cast<void*>(&copy_text) : copy;
            size_t n = row->type == PT_U16                                                    ? 2
                       : (row->type == PT_HEX || row->type == PT_I32 || row->type == PT_IPV4) ? 4
                                                                                              : 1;
            // A parse may accept a value without storing it, as with a port the device lacks; the
            // copy then still holds the live value.
            if (row->type != PT_TEXT) memcpy(copy, live, n);
            // The defaults of these two rows lie outside the range their own parser accepts, as
            // with the 0 of eap_auth_inner, so a refusal is expected.
            bool in_bounds = !(strcmp(row->name, "eap_auth_inner") == 0 ||
                               strcmp(row->name, "eap_auth_opt") == 0);
            ASSERT_EQ(params_parse(row, field, text), in_bounds ? 0 : -1)
                << row->name << "[" << e << "] = " << text;
            if (row->type == PT_TEXT) {
                EXPECT_STREQ(copy_text, *reinterpret_cast<char* const*>(live)) << row->name;
                // The parser allocated this text, and the test owns it.
                free(copy_text);
            } else if (in_bounds) {
                EXPECT_EQ(memcmp(copy, live, n), 0) << row->name << "[" << e << "] = " << text;
            }
        }
    }
    // Counts header rows as well, because continue still runs the increment. Adding or removing a
    // table row means changing this number.
    EXPECT_EQ(rows, 239);
    EXPECT_EQ(g_param_table[0].type, PT_FIRST_HEADER);
}
