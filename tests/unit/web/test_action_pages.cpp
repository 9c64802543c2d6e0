// The action and upload pages as written into the output area: restart and default pages and
// their handlers, the firmware page by flash write state, the print and parameter forms, and
// the access level of the IPsec file handler.
#include <gtest/gtest.h>

#include <string>

#include "web/action_pages.h"
#include "web/frame_fixture.h"
#include "web/page_table.h"

namespace {

// The helpers run a generator on the fixture's connection and split the page at "<center>\n", so
// that a test can check the form apart from the style and refresh in the head.
class ActionPages : public FrameTest {
  protected:
    // The page without its HTTP and HTML head (everything after "<center>\n").
    std::string body(int (*generator)(HttpConnection&)) {
        int n = generator(c);
        std::string page(c.output, static_cast<size_t>(n));
        EXPECT_EQ(0u, page.rfind("HTTP/1.0 200 OK\r\n", 0));
        // The footer is 18 characters long, so its last occurrence must begin exactly that far
        // from the end, with nothing after it.
        EXPECT_EQ(page.size() - 18, page.rfind("</body></html>\r\n\r\n"));
        size_t start = page.find("<center>\n");
        // 9 is the length of "<center>\n". Without that marker the whole page is returned, and the
        // failed comparison then shows it in full.
        return start == std::string::npos ? page : page.substr(start + 9);
    }
    std::string head(int (*generator)(HttpConnection&)) {
        // Each call runs the generator again. A test that uses both body and head on a handler
        // therefore carries out the handler twice.
        int n = generator(c);
        std::string page(c.output, static_cast<size_t>(n));
        return page.substr(0, page.find("<center>\n"));
    }
    std::string heading(UiText left, UiText right, const char* extra = nullptr) {
        char out[1024];
        // The expected heading is built with the same function the pages use, so these tests check
        // which texts a page puts there. The markup itself is pinned down in the heading test of
        // the frame pages.
        int n = html_page_heading(out, sizeof out, text(left).c_str(), text(right).c_str(),
                                  c.local_address(), extra);
        return std::string(out, static_cast<size_t>(n));
    }
};

TEST_F(ActionPages, RestartAndDefaultPages) {
    EXPECT_EQ(heading(TXT_ACTIONS, TXT_RESTART) +
                  "<FORM ACTION=\"/cgibin/restart_en\" METHOD=GET>\n"
                  "<B>Restarts the print server.</B><HR>\n"
                  "<INPUT TYPE=SUBMIT VALUE=\"Restart Print Server\"></FORM>\n"
                  "</body></html>\r\n\r\n",
              body(restart_page));
    // The form's target takes its suffix from the connection's language, so the same page now
    // leads to /cgibin/default_de.
    strcpy(c.language, "de");
    std::string german = body(default_page);
    EXPECT_NE(std::string::npos, german.find("<FORM ACTION=\"/cgibin/default_de\" METHOD=GET>"));
    // Showing the form must not reload the page; the refresh belongs to the handlers that carry
    // out the action.
    EXPECT_EQ(std::string::npos, head(default_page).find("Refresh"));
}

TEST_F(ActionPages, RestartAndDefaultHandlersSetTheAfterAction) {
    struct Case {
        int (*handler)(HttpConnection&);
        int after;
        const char* text;
    };
    const Case cases[] = {
        {cgi_restart, AFTER_RESTART, "<H1>Print server is restarting.</H1>\n"},
        {cgi_default, AFTER_FACTORY_RESET, "<H1>Print server parameters will be reset.</H1>\n"}};
    for (const Case& k : cases) {
        // Set back on each row, so that the value left by the previous handler cannot pass for the
        // result of this one.
        c.after_action = AFTER_NOTHING;
        EXPECT_EQ(std::string(k.text) + "</body></html>\r\n\r\n", body(k.handler));
        EXPECT_EQ(k.after, c.after_action);
        // The answer leads the browser to the status page after 5 seconds.
        EXPECT_NE(
            std::string::npos,
            head(k.handler).find("content=\"5; url=http://10.0.0.5:80/status/general_en.html\""));
    }
}

TEST_F(ActionPages, FirmwarePageFollowsTheFlashWriteState) {
    struct Case {
        int state;
        const char* refresh; // null: none
        const char* text;
    };
    // The progress must appear in the text of the writing state as 42&#37;, where &#37; is the
    // percent sign.
    g_flash_progress = 42;
    // While writing, the page reloads itself every second; once written, it waits 25 seconds and
    // moves to the status page. The other three states have no refresh. The idle row looks for the
    // form and the failed row for its file field, so a new file can be chosen after a failure.
    const Case cases[] = {
        {FLASH_WRITING, "content=\"1; url=http://10.0.0.5:80/action/update1_en.html\"",
         "<H2> Update in progress: 42&#37; done. Please wait...</H2> "},
        {FLASH_WRITTEN, "content=\"25; url=http://10.0.0.5:80/status/general_en.html\"",
         "<H2>Print server is restarting.</H2>\n"},
        {FLASH_RECEIVING, nullptr, "<H2>Verifying update file starting. Please wait...</H2>\n"},
        {FLASH_IDLE, nullptr,
         "<FORM ACTION=\"/cgibin/update_en\" ENCTYPE=\"multipart/form-data\" METHOD=POST>\n"},
        {FLASH_FAILED, nullptr, "<INPUT TYPE=FILE NAME=\"binfile\" SIZE=\"40\">\n"},
    };
    for (const Case& k : cases) {
        g_flash_write_state = k.state;
        std::string page = body(update1_page);
        // Position 0 means that the heading opens the page in every state, before any text that
        // depends on the state.
        EXPECT_EQ(0u, page.find(heading(TXT_ACTIONS, TXT_DOWNLOAD_AREA,
                                        text(TXT_STANDARD_FIRMWARE_UPDATE).c_str())))
            << k.state;
        EXPECT_NE(std::string::npos, page.find(k.text)) << k.state << page;
        std::string top = head(update1_page);
        if (k.refresh)
            EXPECT_NE(std::string::npos, top.find(k.refresh)) << k.state << top;
        else
            EXPECT_EQ(std::string::npos, top.find("Refresh")) << k.state;
    }
    g_flash_progress = 0;
}

TEST_F(ActionPages, PrintFileForm) {
    std::string page = body(print_file_page);
    EXPECT_NE(std::string::npos,
              page.find("<FORM ACTION=\"/cgibin/print_file_en\" ENCTYPE=\"multipart/form-data\" "
                        "METHOD=POST>\n"));
    // The values count from 0 while the names count from 1: lp1 has value 0 and is selected, and
    // lp8 has value 7.
    EXPECT_NE(std::string::npos,
              page.find("<SELECT NAME=\"lprt\" SIZE=1><OPTION VALUE=0 SELECTED>lp1</OPTION>"
                        "<OPTION VALUE=1 >lp2</OPTION>"));
    EXPECT_NE(std::string::npos, page.find("<OPTION VALUE=7 >lp8</OPTION></SELECT></TD></TR>\n"));
    EXPECT_NE(std::string::npos, page.find("<INPUT TYPE=FILE NAME=\"print_data\" SIZE=\"40\">\n"));
    EXPECT_NE(std::string::npos,
              page.find("<INPUT TYPE=SUBMIT VALUE=\"Print\"><INPUT TYPE=RESET VALUE=\"Cancel\">"
                        "</FORM>\n"));
}

TEST_F(ActionPages, ParameterForm) {
    std::string page = body(load_params_page);
    EXPECT_NE(std::string::npos,
              page.find("<FORM ACTION=\"/cgibin/load_params_en\" ENCTYPE=\"multipart/form-data\" "
                        "METHOD=POST>\n"));
    EXPECT_NE(std::string::npos,
              page.find("<TR><TD>Parameter file<TD><input type=\"file\" name=\"parameters\" "
                        "size=\"40\" accept=\"text/*\">\n</TD></TR>"));
}

TEST_F(ActionPages, DynamicUpdateValuesAreEscaped) {
    // The quote would end the VALUE attribute and the brackets would open a tag. They must come
    // out as &quot;, &gt; and &lt;, which keeps the text inside the field.
    char url[] = "http://x/\"><script>";
    g_params.dyn_update_url = url;
    // A parameter that is not set is a null pointer, and the page has to be produced all the same.
    g_params.dyn_proxy_url = nullptr;
    std::string page = body(update2_page);
    EXPECT_NE(std::string::npos,
              page.find("<TR><TD>Update URL<TD><INPUT NAME=\"dyn_update_url\" VALUE=\"http://x/"
                        "&quot;&gt;&lt;script&gt;\" SIZE=48 MAXLENGTH=255></TD></TR>\n"));
    // Searched in the whole body, since the URL could also be written outside its field.
    EXPECT_EQ(std::string::npos, page.find("<script>"));
}

TEST_F(ActionPages, DownloadAreaLinksTheFourPages) {
    std::string page = body(download_area_page);
    for (const char* link : {"/action/update1_en.html", "/action/update2_en.html",
                             "/action/print_file_en.html", "/action/load_params_en.html"})
        EXPECT_NE(std::string::npos, page.find(link)) << link;
}

TEST(ActionLevels, UploadsAndActionsNeedThePassword) {
    // The levels are read from the page table, so it is filled first. No connection is needed,
    // which is why this test does without the fixture.
    page_table_init();
    for (int id : {PAGE_CGI_RESTART, PAGE_CGI_DEFAULT, PAGE_CGI_UPDATE, PAGE_CGI_LOAD_PARAMS,
                   PAGE_CGI_IPSEC_FILES})
        EXPECT_EQ(2, page_access_level(id)) << id;
    // Printing a file is one level below the uploads and actions above, which all have level 2.
    EXPECT_EQ(1, page_access_level(PAGE_CGI_PRINT_FILE));
}

} // namespace

namespace {

TEST_F(ActionPages, PrintFileCorsOrigin) {
    struct Case {
        const char* allowed;
        const char* origin;
        const char* granted;
    };
    const Case cases[] = {
        {"*", " http://a.example", "*"},
        {"http://a.example http://b.example", " http://b.example", "http://b.example"},
        {"http://a.example,http://b.example", "http://a.example", "http://a.example"},
        {"http://a.example.evil", " http://a.example", ""},
        {"http://a.example", " http://a.exam", ""},
        {"http://a.example", "", "http://a.example"},
        {"", " http://a.example", ""},
    };
    for (const Case& k : cases) {
        char allowed[64];
        strcpy(allowed, k.allowed);
        g_params.loo_print_file = allowed;
        strcpy(c.origin, k.origin);
        // The old text shows that a refusal really writes an empty string and does not just leave
        // the field as it was.
        strcpy(c.cors_origin, "left over");
        print_file_cors(c);
        EXPECT_STREQ(k.granted, c.cors_origin) << k.allowed << " / " << k.origin;
    }
}

} // namespace
