// The numbered service page sections and their 1024-character bound.
#include "pages_fixture.h"

#include <vector>

namespace {

class PageTextTest : public PagesTest {
  protected:
    // page_text into a buffer with a guard area; checks nothing was written past the bound.
    static std::string section(int n) {
        // The buffer is far larger than a section may be, so any cut comes from the bound inside
        // page_text and not from the capacity passed in.
        std::vector<char> buffer(4096, '\x7f');
        int length = page_text(buffer.data(), buffer.size(), n);
        EXPECT_LE(length, 1024);
        EXPECT_EQ(buffer[size_t(length)], '\0');
        // A full section has 1024 characters at indexes 0 to 1023 and its NUL at 1024, so the
        // first byte that must stay untouched is 1025.
        for (size_t i = PAGE_SECTION_LIMIT + 1; i < buffer.size(); ++i)
            if (buffer[i] != '\x7f') {
                ADD_FAILURE() << "section " << n << " wrote past 1025 bytes at " << i;
                break;
            }
        return std::string(buffer.data(), size_t(length));
    }
};

TEST_F(PageTextTest, GeneralSectionIsTheEnglishContactBlockAndTheServicePage) {
    language_select("de");
    // The values follow from the fixture. The serial number joins project 312, year 2024, month 03
    // and serial number 42 padded to 00042, which gives 31220240300042. The date is the time base
    // of 1000000000 seconds, shown in UTC.
    std::string expected = "Qev Drucknetz GmbH\n"
                           "Kanalstra\xdf"
                           "e 12\n"
                           "28217 Bremen, Germany\n"
                           "Phone        : +49 421 555 0100\n"
                           "Fax          : +49 421 555 0199\n"
                           "Support      : support@qev-drucknetz.example\n"
                           "QEV Homepage : www.qev-drucknetz.example\n"
                           "\n"
                           "Service Page PS-1000 Test\n"
                           "---------------------------------------------------------------\n"
                           "\n"
                           "General Status\n"
                           "  Print server model       :     PS-1000 Test\n"
                           "  Serial number            :     31220240300042\n"
                           "  Software version         :     10.4.28\n"
                           "\n"
                           "  Hardware version         :     1.2\n"
                           "  Hardware address         :     00:40:af:12:34:56\n"
                           "  Network                  :     " +
                           network_text() +
                           "\n"
                           "  Date and time            :     2001-09-09T01:46:40+0000 UTC\n"
                           "\n"
                           "  Service Information      :     /312/10/4/28/-/2024.3/42/1.2/\n"
                           "\n";
    // German is selected, yet the section must be in English and the selected language must be the
    // same afterwards.
    EXPECT_EQ(section(0), expected);
    EXPECT_STREQ(language_code(), "de");
}

TEST_F(PageTextTest, ServicePageInTheMailTask) {
    std::string text;
    run_in_mail_task([&] {
        std::string buffer(SERVICE_PAGE_LIMIT, '\0');
        buffer.resize(size_t(service_page_text(buffer.data(), buffer.size())));
        text = buffer;
    });
    // rfind with start position 0 can match only at the beginning, so a result of 0 means that the
    // text starts with this prefix. The dashed line ends in a bare LF even in the mail task; the
    // empty line after it has CR LF.
    EXPECT_EQ(text.rfind("Service Page PS-1000 Test\r\n"
                         "---------------------------------------------------------------\n\r\n"
                         "General Status\r\n",
                         0),
              0u);
    EXPECT_NE(text.find("  Network                  :     " + network_text() + "\r\n"),
              std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
}

TEST_F(PageTextTest, LongGeneralSectionIsCutAt1024) {
    // The product name fills its whole field, with the NUL in the last byte. Together with 400
    // characters of link text this takes the section over 1024.
    memset(g_product.product_name, 'N', sizeof g_product.product_name - 1);
    g_product.product_name[sizeof g_product.product_name - 1] = '\0';
    g_wifi_state = 1; // the network line then shows the wireless link text
    wifi_texts.link_text = [](char* buffer, size_t capacity, int) {
        return snprintf(buffer, capacity, "%s", std::string(400, 'L').c_str());
    };
    std::string text = section(0);
    std::string whole(16384, '\0');
    // The uncut text is made by the same two builders one after the other. The service page starts
    // at offset n, over the NUL of the contact block, so the two join without a gap.
    int n = status_contact_block(whole.data(), whole.size(), 0, 0, 0);
    n += service_page_text(whole.data() + n, whole.size() - size_t(n));
    ASSERT_GT(n, 1024) << "the set-up must give a section longer than the bound";
    // The cut is a plain prefix: it falls at character 1024 even in the middle of a line.
    EXPECT_EQ(text, whole.substr(0, 1024));
}

TEST_F(PageTextTest, WirelessSectionOnlyWithTheWirelessInterfaceActiveAndInEnglish) {
    // The fixture has already registered wifi_source by its address, so a member filled in now is
    // still seen by the page.
    wifi_source.adapter_text = [] { return "Realtek / RTL8188EUS"; };
    language_select("de");
    g_wifi_state = 2;
    EXPECT_EQ(section(1), "");
    g_wifi_state = 1;
    std::string text = section(1);
    // Only adapter_text is filled in, so the mode has no value and its line ends after the
    // padding.
    EXPECT_EQ(text.rfind("Wireless\n  Mode                     :     \n", 0), 0u) << text;
    EXPECT_NE(text.find("  Manufacturer             :     Realtek / RTL8188EUS\n"),
              std::string::npos);
    EXPECT_STREQ(language_code(), "de");
}

TEST_F(PageTextTest, RegisteredSectionsFollowThePageTextInOrderEachWithinItsCapacity) {
    EXPECT_EQ(section(PAGE_SECTION_MAIL), ""); // nobody registered: the section stays empty
    // These locals are registered by address, so page_sections_clear must run before they go out
    // of scope.
    PageSection mail, more, stats;
    mail.number = PAGE_SECTION_MAIL;
    mail.build = [](char* buffer, size_t capacity) {
        return snprintf(buffer, capacity, "SMTP status: ok\n");
    };
    more.number = PAGE_SECTION_MAIL;
    // The builder returns 18, the length of its full text, but only five characters fit. The page
    // must go on after "POP3 " and not 18 characters later.
    more.capacity = 6; // five characters and the NUL
    more.build = [](char* buffer, size_t capacity) {
        return snprintf(buffer, capacity, "POP3 status: idle\n");
    };
    stats.number = 16;
    stats.build = [](char* buffer, size_t capacity) { return snprintf(buffer, capacity, "+more"); };
    ASSERT_TRUE(page_section_add(&mail));
    ASSERT_TRUE(page_section_add(&more));
    ASSERT_TRUE(page_section_add(&stats));
    // A section that is already registered is refused, so its text appears only once in the result
    // below.
    EXPECT_FALSE(page_section_add(&mail));
    EXPECT_EQ(section(PAGE_SECTION_MAIL), "SMTP status: ok\nPOP3 ");
    g_wifi_state = 2;
    wifi_texts.stats = [](char* buffer, size_t capacity, int) {
        return snprintf(buffer, capacity, "stats");
    };
    EXPECT_EQ(section(16), "stats+more"); // after the page's own text of that section
    EXPECT_EQ(section(3), "");
    page_sections_clear();
}

TEST_F(PageTextTest, RegisteredSectionIsCutAt1024) {
    PageSection mail;
    mail.number = PAGE_SECTION_MAIL;
    mail.build = [](char* buffer, size_t capacity) {
        std::string text(3000, 'M');
        snprintf(buffer, capacity, "%s", text.c_str());
        // Like snprintf, this builder returns the length it wanted and not the length it wrote.
        // page_text has to limit the value itself, or it would report 3000 characters for a
        // section of 1024.
        return 3000;
    };
    ASSERT_TRUE(page_section_add(&mail));
    EXPECT_EQ(section(PAGE_SECTION_MAIL), std::string(1024, 'M'));
    page_sections_clear();
}

TEST_F(PageTextTest, WirelessStatisticsSection) {
    // The fixture starts with g_wifi_state 0, and in that state the section is empty.
    EXPECT_EQ(section(16), "");
    g_wifi_state = 2;
    wifi_texts.stats = [](char* buffer, size_t capacity, int html) {
        return snprintf(buffer, capacity, "stats html=%d\n", html);
    };
    // The html argument must be 0, since the page is plain text.
    EXPECT_EQ(section(16), "stats html=0\n");
}

TEST_F(PageTextTest, PhyRegisterSectionOnlyWithoutWifi) {
    char expected[1025];
    mii_register_section(expected, sizeof expected, 0);
    // An empty register text would make the next comparison pass without showing anything.
    ASSERT_NE(expected[0], '\0');
    EXPECT_EQ(section(17), expected);
    g_wifi_state = 1;
    EXPECT_EQ(section(17), "");
}

TEST_F(PageTextTest, OtherSectionsAreEmpty) {
    g_wifi_state = 1;
    // The list mixes numbers outside the 0 to 18 that make up the service page, such as -1, 19 and
    // 1000, with numbers inside it that have no text of their own here.
    for (int n : {-1, 3, 4, 15, 18, 19, 1000})
        EXPECT_EQ(section(n), "") << n;
}

} // namespace
