// The device certificate page: what each set of files shows, the creation form and its
// refusals, queries that only the protected page acts on, and a request made through it.
#include <cstring>
#include <string>

#include "device_root.h"
#include "frame_fixture.h"
#include "net/certs/certs.h"
#include "web/cert_pages.h"

namespace {

constexpr int PAGE_CERT = 90;
constexpr int PAGE_CERT_PROTECT = 91;
const char* const SUBJECT = "cert_cn=printer&cert_o=Org&cert_l=Here&cert_c=DE&rsaKeyLen=1024";

class CertPageTest : public FrameTest {
  protected:
    void SetUp() override {
        FrameTest::SetUp();
        ASSERT_TRUE(root.make_root({"etc/certs"}));
        c.method = HTTP_GET;
    }
    void TearDown() override {
        cert_form_free();
        root.remove_root();
        FrameTest::TearDown();
    }
    std::string page(int id, const char* query = "") {
        c.page_id = id;
        strcpy(c.query, query);
        int n = cert_page(c);
        return std::string(c.output, static_cast<size_t>(n));
    }
    // A key with a self-signed certificate or a request, made as the page would.
    void generate(int request) {
        CertForm* form = cert_form_create();
        ASSERT_NE(form, nullptr);
        const std::pair<int, const char*> fields[] = {
            {CF_CN, "printer"},   {CF_O, "Org"},     {CF_L, "Here"},    {CF_C, "DE"},
            {CF_START_Y, "2024"}, {CF_START_M, "1"}, {CF_START_D, "1"}, {CF_END_Y, "2026"},
            {CF_END_M, "1"},      {CF_END_D, "1"}};
        for (const auto& [i, v] : fields)
            cert_form_set(form, i, v, -1, 0, nullptr, 0);
        form->key_bits = 1024;
        ASSERT_EQ(cert_form_validate(form, request), 1);
        cert_generate_run();
        cert_form_free();
    }
    bool exists(const char* path) { return std::ifstream(root.path(path)).good(); }
    TempDeviceRoot root;
};

TEST_F(CertPageTest, NothingInstalledOffersTheEmptyCreationForm) {
    std::string p = page(PAGE_CERT);
    EXPECT_NE(p.find("<!--00-->"), std::string::npos);
    EXPECT_NE(p.find("name=\"sub_req\""), std::string::npos);
    EXPECT_NE(p.find("<input name=\"cert_cn\" value=\"\" size=\"38\" maxlength=\"64\">&nbsp;*"),
              std::string::npos);
    EXPECT_NE(p.find("<input name=\"cert_c\" value=\"\" size=\"2\" maxlength=\"2\">"),
              std::string::npos);
    EXPECT_EQ(p.find("SELECTED"), std::string::npos); // no form of this request
    EXPECT_EQ(p.find("<font color=red>"), std::string::npos);
}

TEST_F(CertPageTest, RefusedFormShowsTheRedTextAndEscapesWhatCameIn) {
    std::string p = page(PAGE_CERT_PROTECT, "cert_cn=%3Cb%3Ex&rsaKeyLen=4096&sub_req=x");
    EXPECT_NE(p.find("<font color=red>At least one of the parameters is invalid"),
              std::string::npos);
    EXPECT_NE(p.find("value=\"&lt;b&gt;x\""), std::string::npos);
    EXPECT_NE(p.find("<OPTION VALUE=\"4096\" SELECTED>"), std::string::npos);
    EXPECT_EQ(cert_state, CERT_NONE);
    // A key length the page does not offer is refused as well.
    std::string q = std::string(SUBJECT) + "&rsaKeyLen=100000&sub_req=x";
    EXPECT_NE(page(PAGE_CERT_PROTECT, q.c_str()).find("<font color=red>"), std::string::npos);
    EXPECT_EQ(cert_state, CERT_NONE);
}

TEST_F(CertPageTest, RequestThroughThePageThenItsText) {
    // The unprotected page only shows: the same query starts nothing.
    std::string q = std::string(SUBJECT) + "&sub_req=x";
    EXPECT_NE(page(PAGE_CERT, q.c_str()).find("<!--00-->"), std::string::npos);
    EXPECT_EQ(cert_state, CERT_NONE);
    std::string p = page(PAGE_CERT_PROTECT, q.c_str());
    EXPECT_NE(p.find("<!--20-->"), std::string::npos);
    EXPECT_NE(p.find("(since 0 seconds)"), std::string::npos);
    EXPECT_NE(p.find("Refresh"), std::string::npos);
    EXPECT_EQ(cert_state, CERT_READY); // the form waits for the end of the connection
    cert_generate_run();
    cert_form_free();
    ASSERT_TRUE(exists("/etc/certs/cert_req.pem"));
    p = page(PAGE_CERT);
    EXPECT_NE(p.find("<!--21-->"), std::string::npos);
    EXPECT_NE(p.find("-----BEGIN CERTIFICATE REQUEST-----"), std::string::npos);
    EXPECT_NE(p.find("<td>printer</td>"), std::string::npos);
    EXPECT_NE(p.find("name=\"cert_file\""), std::string::npos);
    EXPECT_NE(p.find("1024 &nbsp; bit"), std::string::npos);
}

TEST_F(CertPageTest, SelfSignedThenDelete) {
    generate(0);
    std::string p = page(PAGE_CERT);
    EXPECT_NE(p.find("<!--11-->"), std::string::npos);
    EXPECT_NE(p.find("The self-signed certificate has been installed successfully"),
              std::string::npos);
    // Another certificate while one is installed: the installed one is shown, no error.
    std::string q = std::string(SUBJECT) + "&sub_cert=x";
    p = page(PAGE_CERT_PROTECT, q.c_str());
    EXPECT_NE(p.find("<!--11-->"), std::string::npos);
    EXPECT_EQ(p.find("<font color=red>"), std::string::npos);
    // Deleting on the unprotected page does nothing; on the protected one it removes all.
    page(PAGE_CERT, "delete_cert=x");
    EXPECT_TRUE(exists("/etc/certs/cert_srv.pem"));
    p = page(PAGE_CERT_PROTECT, "delete_cert=x");
    EXPECT_NE(p.find("<!--00-->"), std::string::npos);
    EXPECT_FALSE(exists("/etc/certs/cert_srv.pem"));
    EXPECT_FALSE(exists("/etc/certs/cert_pkey.pem"));
}

TEST(CertQuery, SplitsAndDecodes) {
    char text[] = "a=1&b%2Fc=x+y%21&flag&=v";
    const char* expected[][2] = {{"a", "1"}, {"b/c", "x y!"}, {"flag", ""}, {"", "v"}};
    char* name = nullptr;
    char* value = nullptr;
    int i = 0;
    for (char* at = text; at && *at; ++i) {
        at = cert_query_next(at, &name, &value);
        ASSERT_LT(i, 4);
        EXPECT_STREQ(name, expected[i][0]);
        EXPECT_STREQ(value, expected[i][1]);
    }
    EXPECT_EQ(i, 4);
}

} // namespace
