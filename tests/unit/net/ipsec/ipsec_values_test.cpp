// What the IPsec rows may hold: nothing that could add a line or a statement to the files.
#include "ipsec_fixture.h"

namespace {

// One record as it would stand in the parameter file, and whether the store has to take it.
struct ValueCase {
    const char* name;
    const char* value;
    bool taken;
};

const ValueCase CASES[] = {
    {"iaddr_tmpl4_ip_remote", "198.51.100.0/24", true},
    {"iaddr_tmpl4_ip_remote", "198.51.100.7", true},
    {"iaddr_tmpl4_ip_remote", "", true},
    {"iaddr_tmpl4_ip_remote", "198.51.100.0/33", false},
    {"iaddr_tmpl4_ip_remote", "198.51.100.0/", false},
    {"iaddr_tmpl4_ip_remote", "198.51.100.256", false},
    {"iaddr_tmpl4_ip_remote", "1.2.3.4;spd", false},
    {"iaddr_tmpl4_ip_remote", "1.2.3.4 any", false},
    {"iaddr_tmpl4_ip_remote", "1.2.3.4\nflush", false},
    {"iaddr_tmpl4_ip6_remote", "2001:db8::/32", true},
    {"iaddr_tmpl4_ip6_remote", "2001:db8::/129", false},
    {"iaddr_tmpl4_ip6_local", "fe80::1;", false},
    {"iaddr_tmpl4_name", "office printers", true},
    {"iaddr_tmpl4_name", "a;b", false},
    {"iserv_tmpl2_services", "IPP,LPR,Socketprinting", true},
    {"iserv_tmpl2_services", "IPP,FTP", false},
    {"iserv_tmpl2_services", "IPP;", false},
    {"ipsec_tmpl2_psk", "K3y-with.dots", true},
    {"ipsec_tmpl2_psk", "two words", false},
    {"ipsec_tmpl2_psk", "k\"ey", false},
    {"ipsec_key_exchange2_modes", "main,aggressive", true},
    {"ipsec_key_exchange2_modes", "main;", false},
    {"ipsec_key_exchange2_encryption_algo_ph2", "3des,aes,null_enc", true},
    {"ipsec_key_exchange2_encryption_algo_ph2", "aes}", false},
    {"ipsec_key_exchange2_auth_algo_ph2", "hmac_sha1", true},
    {"ipsec_key_exchange2_auth_algo_ph2", "hmac_sha1 ", false},
    {"ipsec_key_exchange2_lifetime_ph1", "28800", true},
    {"ipsec_key_exchange2_lifetime_ph1", "", true},
    {"ipsec_key_exchange2_lifetime_ph1", "600 sec", false},
    {"ipsec_key_exchange2_lifetime_ph2", "-1", false},
    {"ipsec_rule2_action", "2", true},
    {"ipsec_rule2_action", "3", false},
    // The raw ports written into the policies are numbers of the store's own range.
    {"lp2_tcp_port", "9101", true},
    {"lp2_tcp_port", "70000", false},
    {"lp2_tcp_port", "9101;", false},
};

// Adds nothing to the fixture and just gives these tests a suite name of their own.
class IpsecValues : public IpsecParams {};

} // namespace

TEST_F(IpsecValues, TheStoreTakesOnlyValuesTheFilesCanHold) {
    for (const ValueCase& c : CASES) {
        // Each case starts from the defaults, so a value taken by one case cannot affect the next.
        params_defaults();
        // apply returns the number of refused records. With a single record that is 0 if it was
        // taken and 1 if not.
        EXPECT_EQ(apply({{c.name, c.value}}), c.taken ? 0 : 1) << c.name << " = " << c.value;
        // The check of the pages, for the text rows of IPsec.
        void* field = nullptr;
        const ParamEntry* row = params_find(c.name, &field);
        ASSERT_NE(row, nullptr) << c.name;
        // ipsec_field_valid is asked about text rows with a prefix, and just for values without
        // control characters. The value with a line break in it is therefore checked against the
        // store alone, which has to refuse it.
        if (row->type == PT_TEXT && row->prefix && !params_text_has_control(c.value)) {
            EXPECT_EQ(ipsec_field_valid(c.name, c.value), c.taken) << c.name << " = " << c.value;
        }
    }
}

// The refused value ends in 8 and the stored one in 7. Had the store cut the text at the semicolon
// instead of refusing it, the field would now read 198.51.100.8.
TEST_F(IpsecValues, ARefusedValueLeavesTheStoredOne) {
    ASSERT_EQ(apply({{"iaddr_tmpl4_ip_remote", "198.51.100.7"}}), 0);
    EXPECT_EQ(apply({{"iaddr_tmpl4_ip_remote", "198.51.100.8;"}}), 1);
    // Names count from 1 and the array from 0, so iaddr_tmpl4 is element 3.
    EXPECT_STREQ(g_params.iaddr_tmpl[3].ip_remote, "198.51.100.7");
}

TEST_F(IpsecValues, TheBuiltInTemplatesPassTheirOwnChecks) {
    // Every default is stored again as text: none is refused.
    Settings all;
    for (const char* name :
         {"iaddr_tmpl1_ip_remote", "iaddr_tmpl1_ip6_local", "iaddr_tmpl1_ip6_remote",
          "iserv_tmpl1_services", "ipsec_key_exchange1_modes",
          "ipsec_key_exchange1_encryption_algo_ph2", "ipsec_key_exchange1_auth_algo_ph2"}) {
        void* field = nullptr;
        const ParamEntry* row = params_find(name, &field);
        ASSERT_NE(row, nullptr) << name;
        // For a text row the field found is a pointer to the text, and that pointer may be null.
        // The check then gets an empty text instead.
        const char* text = *static_cast<char**>(field);
        EXPECT_TRUE(ipsec_field_valid(name, text ? text : "")) << name << " = " << text;
    }
}

TEST(IpsecMask, KeysOfTheDumpAreMasked) {
    // An array and not a pointer to the literal, because the masking changes the text in place.
    char dump[] = "198.51.100.1 192.0.2.7\n"
                  "\tesp mode=transport spi=4096(0x00001000) reqid=0(0x00000000)\n"
                  "\tE: 3des-cbc  0123abcd 4567ef01 89abcdef 01234567 89abcdef 01234567\n"
                  "\tA: hmac-sha1  deadbeef deadbeef deadbeef deadbeef deadbeef\n"
                  "\tseq=0x00000000 replay=0 flags=0x00000000 state=mature\n";
    // The return value is the length after masking. Each key and the blanks before it become one
    // blank and five asterisks, whatever the key's length, so the page does not show how long the
    // key was. The algorithm names stay, and so do the hex numbers of spi, reqid and seq, which
    // are not keys.
    size_t n = ipsec_mask_keys(dump);
    EXPECT_EQ(n, strlen(dump));
    EXPECT_STREQ(dump, "198.51.100.1 192.0.2.7\n"
                       "\tesp mode=transport spi=4096(0x00001000) reqid=0(0x00000000)\n"
                       "\tE: 3des-cbc *****\n"
                       "\tA: hmac-sha1 *****\n"
                       "\tseq=0x00000000 replay=0 flags=0x00000000 state=mature\n");
}

namespace {

// A dump as the loader prints it, and what may be left of it on the page.
struct MaskCase {
    const char* dump;
    const char* page;
};

// The loader wraps a key after 32 bytes: its further lines are hex words alone.
const MaskCase MASK_CASES[] = {
    {"\tA: hmac-sha512  00112233 44556677 8899aabb ccddeeff 00112233 44556677 8899aabb "
     "ccddeeff\n 01234567 89abcdef 01234567 89abcdef 01234567 89abcdef 01234567 89abcdef\n"
     "\tseq=0x00000000 replay=4 flags=0x00000000 state=mature\n",
     "\tA: hmac-sha512 *****\n\tseq=0x00000000 replay=4 flags=0x00000000 state=mature\n"},
    {"\tE: aes-gcm-16  00112233 44556677 8899aabb ccddeeff 00112233 44556677 8899aabb "
     "ccddeeff\n 0badcafe\n\tA: hmac-sha512  00112233 44556677\n\t8899AABB ccddeeff\n"
     "\t\t01234567 89abcdef\n\tcreated: Jan  1 00:00:00 2024\n",
     "\tE: aes-gcm-16 *****\n\tA: hmac-sha512 *****\n\tcreated: Jan  1 00:00:00 2024\n"},
    // A key cut off by the end of the buffer, and no line end after its last piece.
    {"\tA: hmac-sha512  00112233 44556677\n 8899aabb", "\tA: hmac-sha512 *****\n"},
    // Hex lines that follow no key are no key.
    {"\tesp mode=transport\n 00112233 44556677\n", "\tesp mode=transport\n 00112233 44556677\n"},
    {"\tauthkey=00112233445566778899aabbccddeeff\n  00112233445566778899\nsa 2\n",
     "\tauthkey= *****\nsa 2\n"},
};

} // namespace

// After a key, each line made up of hex words alone belongs to that key and is dropped whole,
// whether it is indented with blanks or tabs and in small or capital letters. The first other
// line, such as "created:" or "sa 2", ends the key and is kept.
TEST(IpsecMask, EveryLineOfAWrappedKeyIsMasked) {
    for (const MaskCase& c : MASK_CASES) {
        // The masking writes into its argument, so it works on a copy and the table stays as it is
        // for the messages.
        std::string dump = c.dump;
        size_t n = ipsec_mask_keys(dump.data());
        // Built from the returned length, while the next check finds the end of the text by its
        // zero byte. Both have to agree, or remains of a key could still stand behind the masked
        // text.
        EXPECT_EQ(std::string(dump.c_str(), n), c.page) << c.dump;
        EXPECT_EQ(n, strlen(dump.c_str())) << c.dump;
    }
}
