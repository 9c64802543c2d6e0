// The LPD texts: banner pages in the three printer languages, the queue-state line and the
// slot table page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "params/params.h"
#include "printing/protocols/lpd.h"

namespace {

// Returns the page as a string built from the buffer's pointer and length, so the result doesn't
// depend on a terminating zero. The bytes are copied before buffer_release. A failed build is
// reported without stopping the test, and the text is then compared as it stands.
std::string banner(int language, const char* name, int64_t count, const char* sender,
                   const char* date) {
    Buffer b;
    EXPECT_TRUE(lpd_banner_page(&b, language, name, count, sender, date));
    std::string text(reinterpret_cast<const char*>(b.data), static_cast<size_t>(b.length));
    buffer_release(&b);
    return text;
}

// Gives n copies of s in a row, and an empty string for n = 0.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int k = 0; k < n; ++k)
        out += s;
    return out;
}

TEST(LpdBanner, PlainTextWithoutSenderAndDate) {
    std::string frame = repeat("#####\r\n", 5);
    EXPECT_EQ(banner(0, "dfA001host", 1234, nullptr, nullptr),
              frame + "#####   Job: dfA001host\r\n#####  Size: 1234 bytes\r\n" + frame + "\f");
    // No size line for a count of 0; sender and date when given (mail jobs).
    EXPECT_EQ(banner(3, "mail", 0, "a@b", "today"),
              frame + "#####  From: a@b\r\n#####   Job: mail\r\n#####  Date: today\r\n" + frame +
                  "\f");
}

TEST(LpdBanner, Velmora) {
    // Each banner line is its own TEXT command here, with the same words and padding as in plain
    // text. The size of 5000000000 doesn't fit in 32 bits, so it shows that the count is printed
    // at its full 64-bit width.
    std::string frame = repeat("TEXT '#####',N;", 5);
    EXPECT_EQ(banner(2, "j", 5000000000LL, nullptr, nullptr),
              "!R! " + frame + "TEXT '#####   Job: j',N;TEXT '#####  Size: 5000000000 bytes',N;" +
                  frame + "PAGE;EXIT;");
}

TEST(LpdBanner, PostScriptLinesStep13Down) {
    std::string page = banner(1, "doc", 7, nullptr, nullptr);
    std::string expected = "%!PS-Adobe-2.0 EPSF-1.2\n%%\n/Courier findfont 11 scalefont setfont\n"
                           "30 800 moveto\n";
    // Every line is shown first and the position moved afterwards, so y always holds the place of
    // the next line. The first line stands at 800 and is followed by a move to 787; after the
    // twelfth, y is 800 - 12 * 13 = 644.
    int y = 800;
    auto line = [&](const std::string& text) {
        y -= 13;
        expected += "(" + text + ") show\n30 " + std::to_string(y) + " moveto\n";
    };
    for (int k = 0; k < 5; ++k)
        line("#####");
    line("#####   Job: doc");
    line("#####  Size: 7 bytes");
    for (int k = 0; k < 5; ++k)
        line("#####");
    expected += "showpage\n%%Trailer\n";
    EXPECT_EQ(page, expected);
}

TEST(LpdBanner, LongNameStaysWithinTheBlock) {
    // The name alone is 2000 characters. The strict limit leaves at least one byte of the block
    // unused, and the search for the frame rules out passing with an empty page.
    std::string name(2000, 'n');
    for (int language : {0, 1, 2}) {
        std::string page = banner(language, name.c_str(), 1, "s", "d");
        EXPECT_LT(page.size(), LPD_BANNER_SIZE);
        EXPECT_NE(page.find("#####"), std::string::npos);
    }
}

class LpdSlots : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_name_ = g_params.sys_name;
        // The parameter is a plain pointer into this fixture object, so TearDown has to put the
        // old one back before the object goes away.
        g_params.sys_name = name_;
    }
    void TearDown() override {
        // A taken slot goes on showing later changes to the session, so it refers to a_ or b_
        // itself and must be given up before they are destroyed.
        lpd_slot_free(0); // the tests take the first two slots
        lpd_slot_free(1);
        g_params.sys_name = saved_name_;
    }
    char name_[8] = "PS-1";
    char* saved_name_ = nullptr;
    LpdSession a_;
    LpdSession b_;
};

TEST_F(LpdSlots, QueueStateShowsTheFileBeingReceivedOnThatPrinter) {
    char text[256];
    // An empty queue name yields no text at all, not a line with a blank name.
    EXPECT_EQ(lpd_queue_state_text(text, sizeof text, "", 0), 0);
    int n = lpd_queue_state_text(text, sizeof text, "lp1", 0);
    EXPECT_EQ(std::string(text, static_cast<size_t>(n)), "PS-1: lp1 no entries\n");

    ASSERT_EQ(lpd_slot_take(&a_), 0);
    a_.state = LPD_RCV_DATAFILE;
    // Printers are counted from 0: the value 1 matches the query for lp2, while the one for lp1
    // passes 0 and still finds no entries.
    a_.printer = 1;
    snprintf(a_.data_file, sizeof a_.data_file, "dfA042h");
    a_.count = 9876543210LL;
    n = lpd_queue_state_text(text, sizeof text, "lp1", 0);
    EXPECT_EQ(std::string(text, static_cast<size_t>(n)), "PS-1: lp1 no entries\n");
    n = lpd_queue_state_text(text, sizeof text, "lp2", 1);
    EXPECT_EQ(std::string(text, static_cast<size_t>(n)),
              "PS-1: lp2 dfA042h (9876543210 bytes left)\n");
    a_.state = LPD_RCV_PRJOB; // between files: nothing being received
    n = lpd_queue_state_text(text, sizeof text, "lp2", 1);
    EXPECT_EQ(std::string(text, static_cast<size_t>(n)), "PS-1: lp2 no entries\n");
}

TEST_F(LpdSlots, SlotPageListsEverySlotAndEscapesClientNames) {
    char page[4096];
    // With 1 as the last argument the page is empty; the table below comes with 2.
    EXPECT_EQ(lpd_slots_page(page, sizeof page, 1), 0);
    ASSERT_EQ(lpd_slot_take(&a_), 0);
    ASSERT_EQ(lpd_slot_take(&b_), 1);
    // Slot 0 is freed while slot 1 stays taken, so the next take has to fill the gap instead of
    // going on to slot 2.
    lpd_slot_free(0);
    a_.state = LPD_RCV_DATAFILE;
    snprintf(a_.queue, sizeof a_.queue, "lp<b>");
    snprintf(a_.data_file, sizeof a_.data_file, "d&f");
    a_.peer_port = 721;
    a_.count = 55;
    ASSERT_EQ(lpd_slot_take(&a_), 0); // the first free slot again
    b_.state = LPD_CONNECTED;
    int n = lpd_slots_page(page, sizeof page, 2);
    std::string text(page, static_cast<size_t>(n));
    // Position 0 means that the page starts with this heading, with nothing before it.
    EXPECT_EQ(text.find("<HR><H3>LPR slots</H3>\n<TABLE BORDER=\"0\" CELLPADDING=\"2\">"), 0u);
    EXPECT_NE(text.find("<TR><TD>0 <TD>RCV_DATAFILE <TD>lp&lt;b&gt; <TD>721 <TD>d&amp;f <TD>55\n"),
              std::string::npos)
        << text;
    // b_ has had only its state set: empty names leave their cells blank, while the port and the
    // count are written as 0.
    EXPECT_NE(text.find("<TR><TD>1 <TD>CONNECTED <TD> <TD>0 <TD> <TD>0\n"), std::string::npos);
    for (int k = 2; k < LPD_SLOTS; ++k)
        EXPECT_NE(text.find("<TR><TD>" + std::to_string(k) + " <TD>---\n"), std::string::npos);
    // The closing tags take 8 characters each and the newline one, 17 in all.
    EXPECT_EQ(text.substr(text.size() - 17), "</tbody></TABLE>\n");
    // A small buffer is never overrun.
    char small[40];
    // The heading alone is longer than 40 characters, so the result must be the length that
    // fitted, not the length the whole page would need.
    EXPECT_LT(lpd_slots_page(small, sizeof small, 2), 40);
}

TEST_F(LpdSlots, NinthSessionRunsWithoutASlot) {
    LpdSession sessions[LPD_SLOTS];
    // Slots are handed out from the lowest number up. With all of them taken the next session gets
    // -1, and the slots are freed before the local sessions go out of scope.
    for (int k = 0; k < LPD_SLOTS; ++k)
        ASSERT_EQ(lpd_slot_take(&sessions[k]), k);
    EXPECT_EQ(lpd_slot_take(&a_), -1);
    for (int k = 0; k < LPD_SLOTS; ++k)
        lpd_slot_free(k);
}

} // namespace
