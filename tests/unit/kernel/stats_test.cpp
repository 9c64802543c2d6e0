/*
 * Checks the statistics page and the heading-row helper by comparing the exact text they write
 * into buffers of the test. The page tests create tasks, let run_ready bring them to a known state
 * and then call task_stats_page, whose last argument picks plain text (0) or the HTML table (2).
 * Both writers return the length without the terminating zero. The capacity tests fill the buffer
 * with a marker first, so a byte written beyond the room shows.
 */
#include "kernel_fixture.h"

#include "base/html_row.h"
#include "kernel/line_end.h"

#include <cstring>
#include <string>

namespace {

// Keeps its slot in use: whenever bit 0x80000000 wakes it, the loop waits again.
void idle_forever(intptr_t, intptr_t) {
    for (;;)
        task_wait(0x80000000u, 0);
}
// Frees its slot on its first turn, which leaves a gap in the table for a later task.
void ends_at_once(intptr_t, intptr_t) {
    task_exit();
}

using StatsTest = KernelTest;

TEST(HtmlThRow, WritesOneHeadingCellPerWidth) {
    char out[128];
    // The zero ends the list and gets no cell: 4 + 13 + 14 + 5 characters make the 36 expected
    // below.
    const int widths[] = {50, 100, 0};
    EXPECT_EQ(html_th_row(out, sizeof out, widths), 36);
    EXPECT_STREQ(out, "<TR><TH WIDTH=50><TH WIDTH=100></TR>");
    EXPECT_EQ(html_th_row(out, sizeof out, nullptr), 0);
}

// A row longer than the room is cut there and nothing is written past it.
TEST(HtmlThRow, NeverWritesPastTheCapacity) {
    const int widths[] = {50, 100, 0};
    const std::string whole = "<TR><TH WIDTH=50><TH WIDTH=100></TR>";
    // The row has 36 characters, so only the last capacity, 37, has room for all of it and the
    // terminating zero.
    for (size_t capacity : {size_t(1), size_t(5), size_t(20), whole.size(), whole.size() + 1}) {
        char out[64];
        memset(out, 'z', sizeof out);
        int length = html_th_row(out, capacity, widths);
        ASSERT_LT(size_t(length), capacity);
        EXPECT_EQ(std::string(out, size_t(length)), whole.substr(0, size_t(length)));
        EXPECT_EQ(out[length], '\0');
        for (size_t k = capacity; k < sizeof out; ++k)
            ASSERT_EQ(out[k], 'z') << "capacity " << capacity;
    }
    // With no room at all not even the terminating zero may be written.
    char untouched = 'z';
    EXPECT_EQ(html_th_row(&untouched, 0, widths), 0);
    EXPECT_EQ(untouched, 'z');
}

TEST_F(StatsTest, PlainTextHoldsTheHeadingAlone) {
    task_create(idle_forever, 256, 0, 0, "idle");
    run_ready();
    char out[256];
    int n = task_stats_page(out, sizeof out, 0);
    const char* expected = "---------------------------------------------------------------\n"
                           "Task Statistic\n\n";
    EXPECT_STREQ(out, expected);
    EXPECT_EQ(n, static_cast<int>(strlen(expected)));
}

TEST_F(StatsTest, HtmlListsLiveSlotsInIdOrder) {
    task_create(idle_forever, 256, 0, 0, "first");
    task_create(ends_at_once, 256, 0, 0, "gone");
    task_create(idle_forever, 256, 0, 0, "third");
    // This run must come before the next create: it ends "gone" and so frees id 1 for "fresh".
    run_ready();
    task_create(idle_forever, 256, 0, 0, "fresh"); // takes id 1, still ready
    task_signal(2, 0x80000000u);                   // waiting -> ready

    char out[4096];
    int n = task_stats_page(out, sizeof out, 2);
    std::string page(out, n);
    const std::string head = "<HR><H3>Task Statistic</H3>\n"
                             "<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n"
                             "<TR><TH WIDTH=50><TH WIDTH=100><TH WIDTH=100><TH WIDTH=100>"
                             "<TH WIDTH=100><TH WIDTH=200><TH WIDTH=50></TR>"
                             "<TR ALIGN=LEFT><TH>Id<TH>Name<TH>State<TH>Wait4<TH>Stack(words)"
                             "<TH>PType/PSocket<TH>tmax\n";
    ASSERT_EQ(page.substr(0, head.size()), head);
    // The closing tags and the line feed are 8 + 8 + 1 = 17 characters.
    EXPECT_EQ(page.substr(page.size() - 17), "</tbody></TABLE>\n");

    // Wait4 is the mask of the task's last wait. "fresh" has not run, so it shows zeros, while
    // "third" is ready but has not had its turn since the signal and still shows 80000000.
    size_t first = page.find("<TR><TD>0<TD>first<TD>sleeping<TD>80000000<TD>");
    size_t fresh = page.find("<TR><TD>1<TD>fresh<TD>ready<TD>00000000<TD>");
    size_t third = page.find("<TR><TD>2<TD>third<TD>ready<TD>80000000<TD>");
    ASSERT_NE(first, std::string::npos) << page;
    ASSERT_NE(fresh, std::string::npos) << page;
    ASSERT_NE(third, std::string::npos) << page;
    EXPECT_LT(first, fresh);
    EXPECT_LT(fresh, third);
    EXPECT_EQ(page.find("gone"), std::string::npos);
    EXPECT_NE(page.find("<TD>00000000/00000000<TD>0\n"), std::string::npos);
}

TEST_F(StatsTest, StackColumnShowsUsedAndTotalWords) {
    int id = task_create(idle_forever, 256, 0, 0, "idle");
    run_ready();
    const StackWord* block = task_slot(id)->stack;
    int total = static_cast<int>(block[0]);
    // No task runs between this count and the page below, so both see the same stack use.
    int used = task_stack_used(block);
    EXPECT_GT(used, 0);
    EXPECT_LT(used, total);
    char out[4096];
    task_stats_page(out, sizeof out, 2);
    std::string cell = "<TD>" + std::to_string(used) + "/" + std::to_string(total) + "<TD>";
    EXPECT_NE(std::string(out).find(cell), std::string::npos) << out;
}

TEST_F(StatsTest, SmallCapacityNeverOverflows) {
    for (int i = 0; i < 10; ++i)
        task_create(idle_forever, 256, 0, 0, "idle");
    run_ready();
    char full[8192];
    int whole = task_stats_page(full, sizeof full, 2);
    // Each capacity must be below the length of the whole page, or the page would not fill it to
    // capacity - 1. The check of whole after the loop holds that for the largest, 333, and out has
    // 400 bytes so that out[capacity] can be looked at.
    for (size_t capacity : {1u, 2u, 17u, 100u, 333u}) {
        SCOPED_TRACE(capacity);
        char out[400];
        memset(out, 'X', sizeof out);
        int n = task_stats_page(out, capacity, 2);
        EXPECT_EQ(n, static_cast<int>(capacity) - 1);
        EXPECT_EQ(out[n], '\0');
        EXPECT_EQ(std::string(out, n), std::string(full, n));
        EXPECT_EQ(out[capacity], 'X');
    }
    EXPECT_GT(whole, 333);
    EXPECT_EQ(task_stats_page(full, 0, 2), 0);
}

TEST_F(StatsTest, MailTaskGetsCrLfLineEnds) {
    struct Page {
        char text[256];
    } page;
    // The page is written inside the task because the line-end setting belongs to the task that is
    // running. The setting has to come before the page call, and run_ready finishes the task while
    // the local page buffer still exists.
    auto body = +[](intptr_t arg1, intptr_t) {
        auto* p = reinterpret_cast<Page*>(arg1);
        task_set_crlf_lines(true); // as the mail task does
        task_stats_page(p->text, sizeof p->text, 0);
        task_exit();
    };
    task_create(body, 256, reinterpret_cast<intptr_t>(&page), 0, "EMail");
    run_ready();
    EXPECT_STREQ(page.text, "---------------------------------------------------------------\r\n"
                            "Task Statistic\r\n\r\n");
}

} // namespace
