// History and accounting listings: exact text, escaping, recipients and buffer capacity.
#include "job_fixture.h"

namespace {

// Two completed jobs are the base of every expected text below: job 1 with 1 byte, job 2 with 1025
// bytes and 4 pages. The sizes sit on both sides of a rounding step: the history rounds up to
// Kbytes and shows 1 and 2, while the accounting page shows the bytes themselves.
class JobListing : public JobTableTest {
  protected:
    void SetUp() override {
        JobTableTest::SetUp();
        print_job("one", "1");
        // The clock counts 100 to the second, so 250 moves the creation time from T1000 to T1002,
        // the fraction being dropped.
        now += 250;
        print_job("two", std::string(1025, 'b'));
        job_find(2)->pages = 4;
    }
    void TearDown() override {
        language_select("en");
        JobTableTest::TearDown();
    }
    // The page buffer is static and reused, so the text is copied out. Comparing the returned
    // count with strlen shows that it excludes the terminator and that no NUL sits inside the
    // text. Recipient -1 asks for the full listing.
    static std::string history(int format, int recipient = -1, uint32_t* last = nullptr) {
        static char page[8192];
        uint32_t ignored;
        int n = job_history_page(page, sizeof page, format, last ? last : &ignored, recipient);
        EXPECT_EQ(static_cast<size_t>(n), strlen(page));
        return std::string(page, static_cast<size_t>(n));
    }
};

TEST_F(JobListing, TextHistoryWithOnePrinterPort) {
    EXPECT_EQ(history(0),
              " No.; Status; Protocol; Name; Sender; Size[Kbyte]; Pages; Creation time; "
              "Duration[seconds]\r\n"
              " 2; completed; TCP/IP; two; alice@192.0.2.7; 2; 4; T1002; 1\r\n"
              " 1; completed; TCP/IP; one; alice@192.0.2.7; 1; 0; T1000; 1\r\n"
              "\r\n");
}

TEST_F(JobListing, TextHistoryWithSeveralPortsHasThePortColumn) {
    g_product.printer_ports = 2;
    // Set after both jobs were printed, yet their rows show USB2: the port is looked up when the
    // listing is made, and index 1 appears as number 2.
    g_params.lp[0].prt_port = 1;
    EXPECT_EQ(history(1),
              " No.; Status; Port; Protocol; Name; Sender; Size[Kbyte]; Pages; Creation time; "
              "Duration[seconds]\r\n"
              " 2; completed; USB2; TCP/IP; two; alice@192.0.2.7; 2; 4; T1002; 1\r\n"
              " 1; completed; USB2; TCP/IP; one; alice@192.0.2.7; 1; 0; T1000; 1\r\n"
              "\r\n");
}

TEST_F(JobListing, HtmlHistoryWithOnePrinterPort) {
    EXPECT_EQ(history(JOB_LIST_HTML),
              "<table border=\"0\" cellpadding=\"2\" style='font-size:80%'><tbody "
              "valign=\"top\">\n"
              "<TR><TH WIDTH=20><TH WIDTH=80><TH WIDTH=60><TH WIDTH=150><TH WIDTH=150>"
              "<TH WIDTH=40><TH WIDTH=40><TH WIDTH=210></TR>"
              "<TR ALIGN=CENTER><TH>No.<TH>Status<TH>Protocol<TH>Name<TH>Sender<TH>Size<br>"
              "[Kbyte]<TH>Pages<TH>Creation time<TH>Duration<br>[seconds]\n"
              "<TR ALIGN=CENTER><TD>2<TD>completed<TD>TCP/IP<TD>two<TD>alice@192.0.2.7<TD>2"
              "<TD>4<TD>T1002<TD>1\n"
              "<TR ALIGN=CENTER><TD>1<TD>completed<TD>TCP/IP<TD>one<TD>alice@192.0.2.7<TD>1"
              "<TD>0<TD>T1000<TD>1\n"
              "</tbody></TABLE>\n");
}

TEST_F(JobListing, HtmlHistoryWithSeveralPorts) {
    g_product.printer_ports = 4;
    std::string page = history(JOB_LIST_HTML);
    EXPECT_NE(page.find("<TR><TH WIDTH=20><TH WIDTH=80><TH WIDTH=80><TH WIDTH=60>"),
              std::string::npos);
    EXPECT_NE(page.find("<TH>No.<TH>Status<TH>Printer Port<TH>Protocol<TH>"), std::string::npos);
    EXPECT_NE(page.find("<TD>2<TD>completed<TD>USB1<TD>TCP/IP<TD>two<TD>"), std::string::npos);
}

TEST_F(JobListing, ActiveJobShowsStatusAndDurationSoFar) {
    // The job gets no user, address or protocol, so its row falls back to "anonymous@" with
    // nothing after the sign, and to "Unknown".
    PrintJob* job = job_init(job_alloc(), 0);
    job_set_name(job, "live");
    ASSERT_EQ(job_start(job, 0), 1);
    // The clock has not moved since job 2, hence T1002 again. An unfinished job's duration runs up
    // to the present: (1000 + 700) / 100 = 17 seconds.
    now += 1000;
    Buffer b;
    job_write(job, buffer_of(&b, "x"));
    now += 700;
    std::string page = history(0);
    EXPECT_NE(page.find(" 3; processing; Unknown; live; anonymous@; 1; 0; T1002; 17\r\n"),
              std::string::npos)
        << page;
}

TEST_F(JobListing, StatusWordsOfEveryListedState) {
    struct Case {
        int32_t state;
        const char* text;
    };
    const Case cases[] = {{JOB_PENDING, "pending"},       {JOB_PENDING_HELD, "pending held"},
                          {JOB_PROCESSING, "processing"}, {JOB_STOPPED, "processing stopped"},
                          {JOB_CANCELED, "cancelled"},    {JOB_ABORTED, "aborted"},
                          {JOB_COMPLETED, "completed"}};
    for (const Case& c : cases) {
        // The state is written straight into the record, so no transition code runs and one
        // finished job can take on each state in turn.
        job_find(2)->state = c.state;
        std::string expected = std::string(" 2; ") + c.text + "; ";
        EXPECT_NE(history(0).find(expected), std::string::npos) << c.text;
    }
}

TEST_F(JobListing, TextUsesEnglishStatusWhileHtmlFollowsTheUiLanguage) {
    language_select("de");
    EXPECT_NE(history(0).find(" 1; completed; "), std::string::npos);
    EXPECT_STREQ(language_code(), "de"); // switched back after the rows
    std::string html = history(JOB_LIST_HTML);
    EXPECT_NE(html.find("<TD>1<TD>abgeschlossen<TD>"), std::string::npos) << html;
}

TEST_F(JobListing, ClientTextsAreEscapedInHtmlOnly) {
    PrintJob* job = print_job("<script>&\"'", "x");
    // Name and user both come from the client, so both must be escaped, on the accounting page
    // below as well.
    job_set_user(job, "<u>");
    std::string html = history(JOB_LIST_HTML);
    EXPECT_NE(html.find("<TD>&lt;script&gt;&amp;&quot;&#39;<TD>&lt;u&gt;@192.0.2.7<TD>"),
              std::string::npos)
        << html;
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_NE(history(0).find("; <script>&\"'; <u>@192.0.2.7; "), std::string::npos);
    char page[8192];
    job_accounting_page(page, sizeof page);
    EXPECT_EQ(std::string(page).find("<script>"), std::string::npos);
}

TEST_F(JobListing, RecipientListsOnlyUnaccountedJobsAndMarksThem) {
    EXPECT_EQ(job_accounting_count(0), 0); // no "Accounting" task counted them
    job_table_close();
    job_table_load(); // the load counts them: 2 per recipient
    ASSERT_EQ(job_accounting_count(0), 2);
    // 99 is no job number here, so a call that stored nothing would show. The repeated listing
    // then has to overwrite the 1 with 0, the value for an empty listing.
    uint32_t last = 99;
    std::string first = history(0, 0, &last);
    EXPECT_NE(first.find(" 2; completed;"), std::string::npos);
    EXPECT_NE(first.find(" 1; completed;"), std::string::npos);
    EXPECT_EQ(last, 1u); // the oldest listed
    EXPECT_EQ(job_accounting_count(0), 0);
    // Each recipient has its own flag and count: listing for 0 leaves both jobs due for 1.
    EXPECT_EQ(job_accounting_count(1), 2);
    EXPECT_EQ(job_find(1)->accounted[0], 1);
    EXPECT_EQ(job_find(1)->accounted[1], 0);
    std::string again = history(0, 0, &last);
    EXPECT_EQ(last, 0u);
    EXPECT_EQ(again.find("completed"), std::string::npos);
    history(0, -1, &last); // the full listing marks nothing
    EXPECT_EQ(job_find(2)->accounted[1], 0);
    EXPECT_EQ(last, 1u);
}

TEST_F(JobListing, NeverWritesPastTheCapacityAndMarksOnlyWhatItListed) {
    job_table_close();
    job_table_load();
    const std::string full = history(0);
    // Capacities run from none to a little more than the text listing needs, so the cut falls at
    // every position in it. The 32 '#' bytes behind each capacity reveal a write past the end.
    for (size_t capacity = 0; capacity <= full.size() + 4; ++capacity) {
        for (int format : {0, JOB_LIST_HTML}) {
            std::vector<char> buffer(capacity + 32, '#');
            uint32_t last = 0;
            // Recipient -1 keeps the sweep from marking jobs, so both are still due for recipient
            // 1 further down.
            int n = job_history_page(buffer.data(), capacity, format, &last, -1);
            for (size_t i = capacity; i < buffer.size(); ++i)
                ASSERT_EQ(buffer[i], '#') << "capacity " << capacity << " format " << format;
            // With no capacity even the terminator has no room, so the length must be 0 and the
            // guard bytes intact.
            if (capacity == 0) {
                EXPECT_EQ(n, 0);
                continue;
            }
            ASSERT_LT(static_cast<size_t>(n), capacity);
            EXPECT_EQ(buffer[static_cast<size_t>(n)], '\0');
        }
        std::vector<char> buffer(capacity + 32, '#');
        int n = job_accounting_page(buffer.data(), capacity);
        for (size_t i = capacity; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], '#') << "accounting, capacity " << capacity;
        EXPECT_LE(static_cast<size_t>(n), capacity > 0 ? capacity - 1 : 0);
    }
    // Room for the heading and one row: only the newest job is listed and marked.
    size_t one_row = full.find(" 1; ") + strlen("\r\n") + 1;
    // The first " 1; " is where job 1's row begins, so the size holds all that comes before it,
    // the closing line break and the terminator. Job 1 no longer fits and must stay unmarked, or
    // recipient 1 would not be offered it again: the count falls from 2 to 1.
    std::vector<char> buffer(one_row);
    uint32_t last = 0;
    job_history_page(buffer.data(), buffer.size(), 0, &last, 1);
    EXPECT_EQ(last, 2u);
    EXPECT_EQ(job_find(2)->accounted[1], 1);
    EXPECT_EQ(job_find(1)->accounted[1], 0);
    EXPECT_EQ(job_accounting_count(1), 1);
    EXPECT_EQ(std::string(buffer.data()), full.substr(0, full.find(" 1; ")) + "\r\n");
}

TEST_F(JobListing, AccountingPage) {
    g_product.printer_ports = 1;
    // Set directly, so it appears as the 1 in job 1's "(0,1)", while the totals in the heading
    // stay 0 because no load has counted the jobs.
    job_find(1)->accounted[1] = 1;
    char page[8192];
    // Unlike the history, this page has the port column even with a single printer port.
    int n = job_accounting_page(page, sizeof page);
    EXPECT_EQ(std::string(page, static_cast<size_t>(n)),
              "<p> So far not accounted jobs: Recipient0 : 0 Recipient1 : 0 <p>"
              "<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n"
              "<TR><TH WIDTH=50><TH WIDTH=100><TH WIDTH=100><TH WIDTH=100><TH WIDTH=150>"
              "<TH WIDTH=150><TH WIDTH=100><TH WIDTH=100><TH WIDTH=100><TH WIDTH=100></TR>"
              "<TR ALIGN=CENTER><TH>No.<TH>Status<TH>Printer Port<TH>Protocol<TH>Name"
              "<TH>Sender<TH>Size<br>[byte]<TH>Pages<TH>Creation time<TH>Duration<br>[seconds]"
              "<TH>Accounted\n"
              "<TR ALIGN=CENTER><TD>2<TD>completed<TD>USB1<TD>TCP/IP<TD>two<TD>alice@192.0.2.7"
              "<TD>1025<TD>4<TD>T1002<TD>1<TD>(0,0)\n"
              "<TR ALIGN=CENTER><TD>1<TD>completed<TD>USB1<TD>TCP/IP<TD>one<TD>alice@192.0.2.7"
              "<TD>1<TD>0<TD>T1000<TD>1<TD>(0,1)\n"
              "</tbody></TABLE>\n");
    EXPECT_EQ(job_find(1)->accounted[0], 0); // nothing is marked
}

TEST_F(JobListing, ProtocolNames) {
    const char* names[] = {
        "IPP",       "TCP/IP", "LPR",         "FTP",     "NetBIOS",        "HTTP",
        "ThinPrint", "EMail",  "ThinPrintCS", "Unknown", "LRS-SecurePrint"};
    for (int i = 0; i <= 10; ++i)
        EXPECT_STREQ(job_protocol_name(i), names[i]);
    // -1 and 11 lie directly beside the table's range of 0 to 10, where an index check that is off
    // by one would show.
    for (int code : {-1, 11, 13, 1000})
        EXPECT_STREQ(job_protocol_name(code), "Unknown");
}

} // namespace
