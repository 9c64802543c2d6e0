// The IPsec pages as written into the output area: HTTPS only, the rule selects listing only
// named templates, the service checkboxes five to a row, and a stored key never shown.
#include <deque>

#include "frame_fixture.h"
#include "io/tls_session.h"
#include "web/ipsec_page_parts.h"

namespace {

// The tests call the page generators directly and search the HTML they leave in the output area. A
// TLS session pointer in the stream makes a request count as HTTPS, so the fixture sets one and
// the first test takes it away again. Templates and rules are placed in the global parameter
// record, which the base fixture restores. Their texts belong to the fixture and outlive that
// restoring.
class IpsecPages : public FrameTest {
  protected:
    void SetUp() override {
        FrameTest::SetUp();
        c.stream.tls = &session_; // answered over HTTPS
    }
    void TearDown() override {
        // The session is destroyed before the connection in the base class, so the pointer has to
        // go first.
        c.stream.tls = nullptr;
        FrameTest::TearDown();
    }
    std::string page(int (*generator)(HttpConnection&), int page_id) {
        c.page_id = page_id;
        // The generator takes no position and writes at the start of the output area, so the
        // pointer is ignored.
        return at_output([&](char*) { return generator(c); });
    }
    // The stored texts are the saved record's: the test's own stay here until it ends.
    void set(char** slot, const char* text) {
        // A deque leaves its elements in place when it grows, so pointers handed out earlier stay
        // valid; a vector could move the strings.
        texts_.emplace_back(text);
        *slot = texts_.back().data();
    }

  private:
    TlsSession session_{};
    std::deque<std::string> texts_;
};

bool has(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

} // namespace

TEST_F(IpsecPages, OverPlainHttpEveryPageIsForbidden) {
    c.stream.tls = nullptr;
    struct Page {
        int (*generator)(HttpConnection&);
        int id;
    };
    const Page PAGES[] = {{get_status_ipsec, 38}, {ipsec_config_page, 39}, {ipsec_rules_page, 40},
                          {iaddr_tmpl_page, 41},  {iserv_tmpl_page, 44},   {ipsec_tmpl_page, 49},
                          {ipsec_ike_page, 55}};
    for (const auto& [generator, id] : PAGES) {
        std::string answer = page(generator, id);
        // Searching backwards from position 0 can match only at the start of the answer.
        EXPECT_EQ(answer.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << id;
        EXPECT_TRUE(has(answer, "<H1>HTTPS access is required</H1>")) << id;
    }
}

TEST_F(IpsecPages, RuleSelectsListOnlyNamedTemplates) {
    set(&g_params.iaddr_tmpl[4].name, "lab <net>");
    set(&g_params.iaddr_tmpl[5].name, "");
    // Rules refer to templates counted from 1, with 0 for none: 5 means iaddr_tmpl[4]. Rule names
    // in the page count from 1 too, so ipsec_rule[1] is shown as ipsec_rule2.
    g_params.ipsec_rule[1].iaddr_tmpl = 5;
    g_params.ipsec_rule[2].iaddr_tmpl = 6; // a template without a name: nothing selected
    std::string rules = page(ipsec_rules_page, 40);
    EXPECT_EQ(c.page_id, 40);
    EXPECT_TRUE(has(rules, "<select name=\"ipsec_rule2_iaddr_tmpl\" size=1 "
                           "style=\"width:200px;\">\n<option value=\"0\">---\n"));
    EXPECT_TRUE(has(rules, "<option value=\"5\" selected>lab &lt;net&gt;\n"));
    EXPECT_FALSE(has(rules, "<option value=\"6\""));
    // Only the select of rule 3 is cut out, since rule 2 does have a selected entry.
    size_t rule3 = rules.find("name=\"ipsec_rule3_iaddr_tmpl\"");
    size_t rule3_end = rules.find("</select>", rule3);
    EXPECT_EQ(rules.substr(rule3, rule3_end - rule3).find(" selected"), std::string::npos);
    EXPECT_TRUE(has(rules, "<FORM ACTION=\"/cgibin/configure_en\" METHOD=GET>\n"));
}

TEST_F(IpsecPages, ServiceTemplatesShowFiveServicesToARow) {
    set(&g_params.iserv_tmpl[2].name, "print");
    set(&g_params.iserv_tmpl[2].services, "IPP,ThinPrint");
    // Page 43 shows the first service template, so page 45 shows iserv_tmpl[2] as iserv_tmpl3.
    std::string services = page(iserv_tmpl_page, 45);
    EXPECT_TRUE(has(services, "<input type=hidden name=\"iserv_tmpl3_begin\" value=\"on\">\n"));
    EXPECT_TRUE(has(services, "<tr><td align=\"right\">IPP</td><td align=\"left\"><INPUT "
                              "NAME=\"iserv_tmpl3_services\" TYPE=CHECKBOX VALUE=\"IPP\" "
                              "CHECKED>\n"));
    EXPECT_TRUE(has(services,
                    "VALUE=\"Socketprinting\">\n</tr><tr><td align=\"right\">"
                    "ThinPrint</td><td align=\"left\"><INPUT NAME=\"iserv_tmpl3_services\" "
                    "TYPE=CHECKBOX VALUE=\"ThinPrint\" CHECKED>\n"));
    // Only the first template offers ALL, with its box checked and disabled.
    EXPECT_FALSE(has(services, "VALUE=\"ALL\""));
    std::string first = page(iserv_tmpl_page, 43);
    EXPECT_TRUE(has(first, "<INPUT NAME=\"iserv_tmpl1_services\" disabled TYPE=CHECKBOX "
                           "VALUE=\"ALL\" CHECKED>\n"));
}

TEST_F(IpsecPages, AStoredKeyIsNeverWrittenIntoThePage) {
    set(&g_params.ipsec_tmpl[1].psk, "Pre5hared");
    std::string sa = page(ipsec_tmpl_page, 49);
    // The stars number five although the key has nine characters, so the length stays hidden too;
    // an empty key gives an empty field.
    EXPECT_TRUE(has(sa, "<input name=\"ipsec_tmpl2_psk\" value=\"*****\" size=16 maxlength=16>"));
    EXPECT_FALSE(has(sa, "Pre5hared"));
    set(&g_params.ipsec_tmpl[1].psk, "");
    EXPECT_TRUE(has(page(ipsec_tmpl_page, 49),
                    "<input name=\"ipsec_tmpl2_psk\" value=\"\" size=16 maxlength=16>"));
}
