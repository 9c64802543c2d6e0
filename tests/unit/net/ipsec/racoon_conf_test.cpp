// The IKE daemon's file and the pre-shared keys written for the rules that require IPsec.
#include "ipsec_fixture.h"

namespace {

// Fixture whose rule 1 is complete except for the peer: each test adds iaddr_tmpl4_ip_remote, and
// with it decides whether the peer is a host, a network or any address. Later apply() calls change
// only the parameters they name, so the key "s3cret" and the IPP service stay in force unless a
// test replaces them.
class RacoonConf : public IpsecParams {
  protected:
    void SetUp() override {
        IpsecParams::SetUp();
        ASSERT_EQ(apply({{"ipsec_rule1_enabled", "on"},
                         {"ipsec_rule1_iaddr_tmpl", "4"},
                         {"ipsec_rule1_iserv_tmpl", "2"},
                         {"ipsec_rule1_action", "2"},
                         {"ipsec_rule1_ipsec_tmpl", "1"},
                         {"iaddr_tmpl4_name", "lan"},
                         {"iserv_tmpl2_name", "ipp"},
                         {"iserv_tmpl2_services", "IPP"},
                         {"ipsec_tmpl1_name", "sa"},
                         {"ipsec_tmpl1_certificate", "0"},
                         {"ipsec_tmpl1_psk", "s3cret"},
                         {"ipsec_tmpl1_key_exchange", "1"}}),
                  0);
    }
    // Gets both texts straight from the writer for the local address 192.168.1.10. No daemon is
    // started, and the path given is the one that shows up in the heading line.
    void texts(std::string* racoon, std::string* psk) {
        racoon_conf_text(g_params, "192.168.1.10", "/var/racoon.conf", racoon, psk);
    }
};

// The tail of a sainfo block, with its closing brace. A test writes the opening line itself, so
// something like pfs_group can stand between the two.
const char* const PHASE2 = "        encryption_algorithm 3des,des,aes;\n"
                           "        authentication_algorithm hmac_md5,hmac_sha1;\n"
                           "        compression_algorithm deflate;\n}\n\n";
// Ends with two braces: the first closes the proposal, the second the remote block that the test
// opened.
const char* const PROPOSAL = "        proposal {\n"
                             "                encryption_algorithm 3des;\n"
                             "                hash_algorithm sha1;\n"
                             "                authentication_method pre_shared_key;\n"
                             "                dh_group modp1024;\n"
                             "        }\n}\n\n";

} // namespace

TEST_F(RacoonConf, ANetworkGivesTheAnonymousBlockAndOneNamedByItsAddress) {
    ASSERT_EQ(apply({{"iaddr_tmpl4_ip_remote", "192.168.1.0/24"}}), 0);
    std::string racoon, psk;
    texts(&racoon, &psk);
    std::string expected = std::string("# racoon configuration file /var/racoon.conf\n\n") +
                           "path pre_shared_key \"/etc/psk.txt\";\n\n" + "remote anonymous {\n" +
                           "        exchange_mode main;\n" + "        generate_policy on;\n" +
                           "        passive on;\n" + PROPOSAL + "sainfo anonymous {\n" + PHASE2 +
                           "path pre_shared_key \"/etc/psk.txt\";\n\n" + "remote 192.168.1.0 {\n" +
                           "        exchange_mode main;\n" + PROPOSAL +
                           "sainfo address 192.168.1.10[631] 6 address 192.168.1.0/24 6 {\n" +
                           PHASE2;
    EXPECT_EQ(racoon, expected);
    // The key is listed once, under the address without its mask, although the path line to the
    // key file appears twice.
    EXPECT_EQ(psk, "192.168.1.0    s3cret\n");
}

TEST_F(RacoonConf, CertificatesLifetimesAndPfsComeFromTheTemplates) {
    // The key from SetUp is still stored here; certificate 1 has to win over it.
    ASSERT_EQ(apply({{"iaddr_tmpl4_ip_remote", "198.51.100.7"},
                     {"ipsec_tmpl1_certificate", "1"},
                     {"ipsec_tmpl1_verify", "on"},
                     {"ipsec_key_exchange1_lifetime_ph1", "3600"},
                     {"ipsec_key_exchange1_lifetime_ph2", "599"},
                     {"ipsec_key_exchange1_pfs_group", "5"}}),
              0);
    std::string racoon, psk;
    texts(&racoon, &psk);
    // One unbroken string from the certificate path to the remote line, so it also shows that a
    // single host gets no anonymous block in between.
    EXPECT_NE(racoon.find("path certificate \"/flash\";\n\nremote 198.51.100.7 {\n"
                          "        exchange_mode main;\n"
                          "        lifetime time 3600 sec;\n"
                          "        certificate_type x509 \"cert_srv.pem\" \"cert_pkey.pem\";\n"
                          "        verify_cert on;\n"),
              std::string::npos)
        << racoon;
    EXPECT_NE(racoon.find("authentication_method rsasig;"), std::string::npos);
    // The stored 5 is an option of the settings and not the IKE group number, under which 5 would
    // be modp1536.
    EXPECT_NE(racoon.find("{\n        pfs_group modp3072;\n        encryption_algorithm"),
              std::string::npos)
        << racoon;
    EXPECT_EQ(racoon.find("599"), std::string::npos); // below 600: not written
    EXPECT_EQ(psk, "");                               // certificates need no key
}

TEST_F(RacoonConf, RulesThatDoNotRequireIpsecWriteNothing) {
    // Action 1 discards traffic, so no keys are negotiated although the address and IPsec
    // templates are still complete.
    ASSERT_EQ(apply({{"iaddr_tmpl4_ip_remote", "198.51.100.7"}, {"ipsec_rule1_action", "1"}}), 0);
    std::string racoon, psk;
    texts(&racoon, &psk);
    // Equality leaves room for the heading only: not even a path line may follow.
    EXPECT_EQ(racoon, "# racoon configuration file /var/racoon.conf\n\n");
    EXPECT_EQ(psk, "");
}

namespace {

// Whether a text holds a number with a leading zero after "." or "/" (as in "198.051").
bool zero_padded(const std::string& text) {
    for (size_t i = 0; i + 2 < text.size(); ++i)
        if ((text[i] == '.' || text[i] == '/') && text[i + 1] == '0' && text[i + 2] >= '0' &&
            text[i + 2] <= '9')
            return true;
    return false;
}

} // namespace

TEST_F(RacoonConf, AZeroPaddedAddressIsWrittenInItsPlainForm) {
    // Read as octal by the loader and the IKE daemon, 198.051.100.007 would be 198.41.100.7.
    struct Case {
        const char* typed;
        // This and the policy are searched for inside the written texts.
        const char* remote;
        const char* policy;
        // The whole text of the key file, compared exactly, so an empty string means that no key
        // is written.
        const char* key;
    };
    // The mask needs the same care as the address: "/024" read as octal would be /20 and not /24.
    const Case cases[] = {
        {"198.051.100.007", "remote 198.51.100.7 {",
         "spdadd 198.51.100.7 192.168.1.10[631] 6 -P in ipsec esp/transport//require;",
         "198.51.100.7    s3cret\n"},
        {"198.051.100.000/024", "remote 198.51.100.0 {",
         "spdadd 192.168.1.10[631] 198.51.100.0/24 6 -P out ipsec esp/transport//require;",
         "198.51.100.0    s3cret\n"},
        // Any host: the anonymous block, and no key.
        {"000.000.000.000/000", "remote anonymous {",
         "spdadd 0.0.0.0/0 192.168.1.10[631] 6 -P in ipsec esp/transport//require;", ""},
    };
    for (const Case& c : cases) {
        // Each turn replaces the peer of the same template, so nothing of the previous case
        // remains.
        ASSERT_EQ(apply({{"iaddr_tmpl4_ip_remote", c.typed}}), 0) << c.typed;
        std::string racoon, psk;
        texts(&racoon, &psk);
        EXPECT_NE(racoon.find(c.remote), std::string::npos) << c.typed << "\n" << racoon;
        EXPECT_FALSE(zero_padded(racoon)) << c.typed << "\n" << racoon;
        EXPECT_EQ(psk, c.key) << c.typed;
        // The same stored address has to come out plain in both writers, the loader's policies as
        // well as the daemon's file.
        std::string policies = setkey_conf_text(g_params, "192.168.1.10", "/var/setkey.conf");
        EXPECT_NE(policies.find(c.policy), std::string::npos) << c.typed << "\n" << policies;
        EXPECT_FALSE(zero_padded(policies)) << c.typed << "\n" << policies;
    }
}
