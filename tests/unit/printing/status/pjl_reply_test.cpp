// The PJL reply reader: replies split over chunks, garbage, endless lines and overlong values,
// the device status codes and the status word, the panel text, toner and page counts, the
// job pages credited by job id, the tables, and the request text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "printing/jobs/jobs.h"
#include "printing/status/pjl.h"
#include "device_root.h"

namespace {

// Drives a PJL session with hand-written printer replies and checks what it stores, answers and
// sends. A test feeds reply bytes to the receiver, which acts on a reply when its form feed
// arrives. Results are then read from the session's fields or asked for through the numbered port
// control codes. The fixture owns one fresh session per test, and within a test the state carries
// over from one reply to the next, so the order of the feeds matters. The last fixture hangs the
// same session on a port and reads it through SNMP get-next.
class PjlReplyTest : public ::testing::Test, public TempDeviceRoot {
  protected:
    // Owned by the fixture: created in SetUp and deleted in TearDown. PjlMibTest lends the same
    // pointer to its port.
    PJL_Parser* s = nullptr;

    void SetUp() override {
        ASSERT_TRUE(make_root({"var"}));
        job_table_load();
        s = new PJL_Parser{};
        // The null second argument leaves the session without a port to send through. Replies can
        // still be read, but setting the asset number is refused for that reason.
        pjl_session_create(s, nullptr, 1);
    }
    // The session is cleared while the object is still alive, then deleted. The temporary root
    // goes last.
    void TearDown() override {
        pjl_session_clear(s);
        delete s;
        remove_root();
    }

    // One call is one received chunk. The length comes from the string's size, so zero bytes
    // inside the data are passed on too.
    void feed(const std::string& bytes) {
        pjl_receive(s, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }

    // Makes a job record in the processing state. The id is overwritten after job_init so that it
    // matches the number a test puts into the "JoBiD: n" name of a reply.
    PrintJob* job(uint32_t id) {
        PrintJob* j = job_init(job_alloc(), 0);
        j->id = id;
        j->state = JOB_PROCESSING;
        return j;
    }

    // Asks for a text by its control code. A non-zero result becomes "<refused>", so a refusal can
    // be told from an empty text.
    std::string text_code(int code) {
        char text[600] = "";
        PortTextBuffer b{text, sizeof text};
        if (pjl_port_control(s, 0, code, reinterpret_cast<intptr_t>(&b)) != 0) return "<refused>";
        return text;
    }
    // Asks for a number by its control code. -99 stands for a refusal, and also shows when a call
    // succeeds without writing a value; pass `result` to see the return code itself.
    int32_t number_code(int code, int* result = nullptr) {
        int32_t v = -99;
        int r = pjl_port_control(s, 0, code, reinterpret_cast<intptr_t>(&v));
        if (result) *result = r;
        return r == 0 ? v : -99;
    }
};

// The length adds up as 9 bytes for the escape sequence at either end and 18 + 18 + 21 + 25 + 21 +
// 22 = 125 for the six lines, line ends included: 125 + 18 = 143.
TEST_F(PjlReplyTest, StartUpRequestIsExactly143Bytes) {
    char text[256];
    size_t n = pjl_request_text(s, text, sizeof text);
    const std::string uel = "\x1b%-12345X";
    EXPECT_EQ(std::string(text, n), uel +
                                        "@PJL INFO CONFIG\r\n@PJL INFO STATUS\r\n"
                                        "@PJL INFO PAGECOUNT\r\n@PJL INFO MINTRAYSTATUS\r\n"
                                        "@PJL INFO VARIABLES\r\n@PJL INFO MVARIABLES\r\n" +
                                        uel);
    EXPECT_EQ(n, 143u);
    // Building the text takes the requests out of the queue, so a second call would not send them
    // again.
    EXPECT_EQ(s->queue.count, 0);
}

TEST_F(PjlReplyTest, RequestsBeyondTheSendLimitStayQueued) {
    char first[256];
    // Takes the start-up requests out first, so what is left at the end comes from the loop below.
    pjl_request_text(s, first, sizeof first);
    for (uint8_t code = PJL_REQ_CONFIG; code <= PJL_REQ_USTATUS_OFF; ++code)
        pjl_queue_request(s, code);
    char text[256];
    size_t n = pjl_request_text(s, text, sizeof text);
    // One byte of the buffer is kept free, so at most 255 of the 256 are used.
    EXPECT_LE(n, sizeof text - 1);
    EXPECT_GT(s->queue.count, 0); // the rest waits for the next send
}

TEST_F(PjlReplyTest, ARequestWaitingAlreadyIsNotQueuedTwice) {
    char text[256];
    // The start-up text asks for the page count and the tray status too. Taking it out first means
    // the count of 2 below comes from the loop alone.
    pjl_request_text(s, text, sizeof text);
    for (int i = 0; i < 20; ++i) {
        pjl_queue_request(s, PJL_REQ_PAGECOUNT);
        pjl_queue_request(s, PJL_REQ_TRAY_STATUS);
    }
    // Forty calls leave two entries, in the order in which they were first queued, as the text
    // below shows.
    EXPECT_EQ(s->queue.count, 2);
    size_t n = pjl_request_text(s, text, sizeof text);
    EXPECT_EQ(std::string(text, n), "\x1b%-12345X@PJL INFO PAGECOUNT\r\n@PJL INFO MINTRAYSTATUS\r\n"
                                    "\x1b%-12345X");
}

// One printer reply with the status word and the status code it must leave behind.
struct StatusCase {
    const char* reply;
    uint16_t word;
    // The number after CODE=. A CODE2 adds its bits to the word but does not replace this: 16012
    // with CODE2=10006 gives 0x2 | 0x4 and keeps 16012.
    int32_t code;
};

// PjlReplyTest is already a gtest Test, so the parameter comes in through WithParamInterface
// rather than TestWithParam, which would bring in a second Test base.
class PjlStatusWord : public PjlReplyTest, public ::testing::WithParamInterface<StatusCase> {};

// The word is checked twice, in the session's field and through the control code, so that the two
// cannot drift apart.
TEST_P(PjlStatusWord, FromTheDeviceStatus) {
    feed(GetParam().reply);
    EXPECT_EQ(s->status_word, GetParam().word) << GetParam().reply;
    EXPECT_EQ(s->status_code, GetParam().code);
    EXPECT_EQ(number_code(PJL_CODE_STATUS_WORD), GetParam().word);
}

// The word joins the bits of the code with 0x80 for ONLINE=FALSE. In the first case 40021 gives
// 0x4008 and being offline makes it 0x4088. Code 10002 carries 0x80 itself, so ONLINE=FALSE adds
// nothing there. The last case begins with a stray form feed, which must not spoil the reply after
// it.
INSTANTIATE_TEST_SUITE_P(
    Codes, PjlStatusWord,
    ::testing::Values(
        StatusCase{"@PJL USTATUS DEVICE\r\nCODE=40021\r\nDISPLAY=\"Close cover\"\r\n"
                   "ONLINE=FALSE\r\n\f",
                   0x80 | 0x8 | 0x4000, 40021},
        StatusCase{"@PJL INFO STATUS\r\nCODE=10001\r\nDISPLAY=\"READY\"\r\nONLINE=TRUE\r\n\f", 0,
                   10001},
        StatusCase{"@PJL INFO STATUS\r\nCODE=10003\r\n\f", 0x40, 10003},
        StatusCase{"@PJL INFO STATUS\r\nCODE=16012\r\nCODE2=10006\r\n\f", 0x2 | 0x4, 16012},
        StatusCase{"@PJL INFO STATUS\r\nCODE=41003\r\n\f", 0x1000 | 0x2, 41003},
        StatusCase{"@PJL INFO STATUS\r\nCODE=44100\r\n\f", 0x1, 44100},
        StatusCase{"@PJL INFO STATUS\r\nCODE=40000\r\n\f", 0, 40000},
        StatusCase{"@PJL INFO STATUS\r\nCODE=40046\r\n\f", 0x20 | 0x4000, 40046},
        StatusCase{"@PJL INFO STATUS\r\nCODE=10002\r\nONLINE=FALSE\r\n\f", 0x80, 10002},
        // Split over chunks: nothing is read before the form feed.
        StatusCase{"\f@PJL INFO STATUS\r\nCODE=40022\r\n\f", 0x4000 | 0x1, 40022}));

struct CodeBits {
    int32_t code;
    uint16_t bits;
};

// Checks the mapping without a session, mostly at the edges of the ranges. 40001 to 40999 carry
// 0x4000 but 40000 gives nothing; 41000 to 41999 give 0x1002; 42000 to 42999 give 0x1. Some codes
// add a bit of their own, such as 40021 with 0x4000 | 0x8 = 0x4008. Zero and negative codes give
// 0.
TEST(PjlCodeBits, Table) {
    const CodeBits cases[] = {{10002, 0x80},   {10003, 0x40},   {10036, 0x40},   {10006, 0x4},
                              {40038, 0x4004}, {16012, 0x2},    {40010, 0x4020}, {40024, 0x4020},
                              {40047, 0x4020}, {40021, 0x4008}, {40022, 0x4001}, {40001, 0x4000},
                              {40999, 0x4000}, {41000, 0x1002}, {41999, 0x1002}, {42000, 0x1},
                              {42999, 0x1},    {44000, 0x1},    {43000, 0},      {40000, 0},
                              {10001, 0},      {-1, 0},         {0, 0}};
    for (const CodeBits& c : cases)
        EXPECT_EQ(pjl_code_bits(c.code), c.bits) << c.code;
}

TEST_F(PjlReplyTest, ReplySplitOverChunksIsReadAtItsFormFeed) {
    // The cut falls inside the word ONLINE, so the two halves make sense only once they are
    // joined.
    feed("@PJL INFO STATUS\r\nCODE=40021\r\nONL");
    // The complete CODE line has arrived, yet it is not used before the form feed.
    EXPECT_EQ(s->status_code, 0);
    EXPECT_EQ(s->collecting, 1);
    feed("INE=TRUE\r\n\f");
    EXPECT_EQ(s->status_code, 40021);
    // 0x80 is absent because the joined line reads ONLINE=TRUE.
    EXPECT_EQ(s->status_word, 0x8 | 0x4000);
    EXPECT_EQ(s->collecting, 0);
}

struct JunkCase {
    const char* name;
    // A std::string with its own length, because the binary case starts with a zero byte that
    // would end a C string at once.
    std::string bytes;
};

// Whatever arrives, the buffer stays bounded and a good reply afterwards is read.
TEST_F(PjlReplyTest, GarbageEndlessLinesAndOverlongValues) {
    // The cases run one after another on the same session, so damage done by one would show in the
    // next. The table sizes 99999 and -1 must leave both tray lists unallocated, which is why the
    // loop expects null pointers after each case.
    const JunkCase cases[] = {
        {"binary garbage", std::string("\x00\xff\x1b\x0c\x0c garbage \x7f", 14)},
        {"endless line", "@PJL INFO STATUS\r\nCODE=" + std::string(20000, '7')},
        {"endless line, then its end", "@PJL ECHO " + std::string(9000, 'x') + "\r\n\f"},
        {"overlong serial", "@PJL INFO CONFIG\r\nSERIAL NUMBER=" + std::string(5000, 'S') +
                                "\r\nFIRMWARE DATECODE=" + std::string(300, 'F') + "\r\n\f"},
        {"overlong display", "@PJL USTATUS DEVICE\r\nCODE=10001\r\nDISPLAY=\"" +
                                 std::string(3000, 'D') + "\"\r\nONLINE=TRUE\r\n\f"},
        {"huge numbers", "@PJL INQUIRE MTONERCAPACITY\r\n99999999999999999999\r\n\f"
                         "@PJL INFO PAGECOUNT\r\n-99999999999999\r\n\f"},
        {"no form feed", "@PJL INFO CONFIG\r\nMEMORY=1"},
        {"tables too big", "@PJL INFO CONFIG\r\nIN TRAYS [99999 TABLE]\r\nOUT TRAYS "
                           "[-1 ENUMERATED]\r\nPAPERS [3 ENUMERATED]\r\n\tA4\r\n\f"},
    };
    for (const JunkCase& c : cases) {
        // Cuts the input into chunks of 1500 bytes, with a shorter last one. The endless status
        // line of 20023 bytes takes 14 calls without a form feed.
        for (size_t at = 0; at < c.bytes.size(); at += 1500)
            feed(c.bytes.substr(at, 1500));
        // The collected reply may fill its buffer exactly, while the texts below must stay one
        // short of their size to leave room for the terminator.
        EXPECT_LE(s->reply_length, static_cast<int32_t>(PJL_REPLY_MAX)) << c.name;
        EXPECT_LT(strlen(s->serial), PJL_TEXT_SIZE) << c.name;
        EXPECT_LT(strlen(s->firmware), PJL_TEXT_SIZE) << c.name;
        EXPECT_LT(s->display[0].length, static_cast<int32_t>(PJL_DISPLAY_SIZE)) << c.name;
        EXPECT_EQ(s->in_trays, nullptr) << c.name;
        EXPECT_EQ(s->out_trays, nullptr) << c.name;
        feed("\f"); // ends whatever is left
        // A well-formed reply must get through whatever came before, which shows that the reader
        // has found its place again.
        feed("@PJL INFO STATUS\r\nCODE=40021\r\nONLINE=TRUE\r\n\f");
        EXPECT_EQ(s->status_code, 40021) << c.name;
        EXPECT_EQ(s->collecting, 0) << c.name;
        // Without this the 40021 of one round would still be there in the next, and the check
        // would pass even if the new reply were ignored.
        s->status_code = 0;
    }
    // The 20-digit capacity does not fit an integer and must not turn into a negative number.
    EXPECT_GE(s->toner_capacity, 0);
}

TEST_F(PjlReplyTest, ConfigurationValues) {
    feed("@PJL INFO CONFIG\r\nIN TRAYS [3 TABLE]\r\n\tNAME\tSIZE\tMEDIA\tCAP\r\n"
         "\t1\tA4\tPLAIN\t500\r\n\t2\tLETTER\tHEAVY\t250\r\n"
         "OUT TRAYS [2 ENUMERATED]\r\n\tUPPER\r\n\tLOWER\r\n"
         "PAPERS [2 ENUMERATED]\r\n\tA4\r\n\tLETTER\r\n"
         "MEMORY=8388608\r\nDISPLAY LINES=2\r\nDISPLAY CHARACTER SIZE=16\r\n"
         "SERIAL NUMBER=\"AB 12 34\"\r\nCONTROLLER FIRMWARE VERSION=V1.2 <b>x</b>\r\n"
         "ENGINE FIRMWARE VERSION=E7\r\nUSTATUS [4 ENUMERATED]\r\n\tDEVICE\r\n\tJOB\r\n"
         "\tPAGE\r\n\tTIMED\r\n\f");
    EXPECT_EQ(s->configured, 1);
    EXPECT_EQ(number_code(PJL_CODE_MEMORY), 8388608);
    // The quotes and the blanks inside the serial number are dropped. The firmware text keeps its
    // blank and its markup.
    EXPECT_EQ(text_code(PJL_CODE_SERIAL), "AB1234");
    EXPECT_EQ(text_code(PJL_CODE_FIRMWARE), "V1.2 <b>x</b>");
    EXPECT_EQ(text_code(PJL_CODE_ENGINE), "E7");
    // A TABLE size counts the heading line, so [3 TABLE] means two trays. An ENUMERATED size
    // counts just the entries.
    EXPECT_EQ(s->in_tray_count, 2);
    EXPECT_EQ(s->out_tray_count, 2);
    EXPECT_EQ(s->paper_count, 2);
    // List entries have consecutive codes counted from a base: 100 is the first paper, 101 the
    // second, and 102 is past the count of 2 and refused.
    EXPECT_EQ(text_code(100), "A4");
    EXPECT_EQ(text_code(101), "LETTER");
    EXPECT_EQ(text_code(102), "<refused>");
    // The input tray names go by position; the "1" and "2" in the NAME column of the table are not
    // used here.
    EXPECT_EQ(text_code(110), "Bulk feeder");
    EXPECT_EQ(text_code(111), "Cassette 1");
    EXPECT_EQ(text_code(112), "<refused>");
    EXPECT_EQ(text_code(120), "UPPER");
    EXPECT_EQ(text_code(131), "LOWER");
    EXPECT_EQ(number_code(140), -2); // no fourth column after the name
    // The panel: two lines of 16 characters, cut at the width and at one "/".
    feed("@PJL USTATUS DEVICE\r\nCODE=10001\r\nDISPLAY=\"Tray 2 is empty!/<i>tray</i> 2 "
         "empty!!\"\r\n"
         "ONLINE=TRUE\r\n\f");
    // The first 16 characters fill line one exactly. The "/" after them is skipped, and the next
    // 16 make line two, so "pty!!" is cut off. The "/" inside "</i>" stays, as it is not at a
    // line's end.
    EXPECT_EQ(text_code(36), "Tray 2 is empty!");
    EXPECT_EQ(text_code(37), "<i>tray</i> 2 em");
    EXPECT_EQ(text_code(PJL_CODE_DISPLAY), "Tray 2 is empty!/<i>tray</i> 2 em");
    EXPECT_EQ(number_code(PJL_CODE_DISPLAY_LINES), 2);
    EXPECT_EQ(text_code(PJL_CODE_ONLINE), "TRUE");
    EXPECT_EQ(text_code(PJL_CODE_STATUS_CODE), "10001");
}

TEST_F(PjlReplyTest, TonerLevelsAndCapacity) {
    feed("@PJL INFO MCONFIG\r\nBLACK TONER LEVEL=LOW\r\nWASTE TONER LEVEL=NOTFULL\r\n\f");
    // A level given as a word is stored as a number: both LOW and NOTFULL become 5.
    EXPECT_EQ(s->black_toner, 5);
    EXPECT_EQ(s->waste_toner, 5);
    feed("@PJL INFO MCONFIG\r\nBLACK TONER LEVEL=37\r\nENGINE VERSION=EV 3\r\n\f");
    EXPECT_EQ(s->black_toner, 37);
    EXPECT_EQ(text_code(PJL_CODE_ENGINE), "EV 3");
    feed("@PJL INQUIRE MTONERCAPACITY\r\n1500\r\n\f");
    // The printer's figure is multiplied by 100: 1500 becomes 150000. With the level of 37 percent
    // kept from the reply before, 150000 * 37 / 100 = 55500 is left.
    EXPECT_EQ(number_code(PJL_CODE_TONER_CAPACITY), 150000);
    EXPECT_EQ(number_code(PJL_CODE_TONER_LEFT), 55500);
}

TEST_F(PjlReplyTest, PagesAreCreditedToTheTrackedJobsInOrder) {
    PrintJob* seven = job(7);
    PrintJob* eight = job(8);
    EXPECT_EQ(number_code(PJL_CODE_PAGE_COUNT), -99); // no page counter yet
    feed("@PJL INFO PAGECOUNT\r\nPAGECOUNT=1000\r\n\f");
    feed("@PJL USTATUS JOB\r\nSTART\r\nNAME=\"JoBiD: 7\"\r\n\f");
    feed("@PJL USTATUS JOB\r\nSTART\r\nNAME=\"JoBiD: 8\"\r\n\f");
    // The page report names no job, so it goes to job 7, the first one tracked. The counter moves
    // from 1000 to 1002.
    feed("@PJL USTATUS PAGE\r\n2\r\n\f");
    EXPECT_EQ(seven->pages, 2);
    EXPECT_EQ(number_code(PJL_CODE_PAGE_COUNT), 1002);
    // The total of 3 includes the 2 pages already credited, so the counter grows by 1 to 1003. Job
    // 8 has none yet, so its 5 pages bring it to 1008.
    feed("@PJL USTATUS JOB\r\nEND\r\nNAME=\"JoBiD: 7\"\r\nPAGES=3\r\n\f");
    feed("@PJL USTATUS JOB\r\nEND\r\nNAME=\"JoBiD: 8\"\r\nPAGES=5\r\n\f");
    EXPECT_EQ(seven->pages, 3);
    EXPECT_EQ(eight->pages, 5);
    EXPECT_EQ(s->page_counter, 1008);
    // An END with a job name when no job is tracked changes nothing.
    feed("@PJL USTATUS JOB\r\nEND\r\nNAME=\"JoBiD: 9\"\r\nPAGES=4\r\n\f");
    EXPECT_EQ(s->page_counter, 1008);
}

TEST_F(PjlReplyTest, AReusedJobRecordIsNotCreditedWithTheOldJobsPages) {
    PrintJob* record = job(21);
    feed("@PJL USTATUS JOB\r\nSTART\r\nNAME=\"JoBiD: 21\"\r\n\f");
    // The job table hands the record to a new job before the printer reports the end.
    record->id = 22;
    // The record now belongs to job 22 with no pages, while the session still tracks job 21.
    record->pages = 0;
    feed("@PJL USTATUS JOB\r\nEND\r\nNAME=\"JoBiD: 21\"\r\nPAGES=6\r\n\f");
    EXPECT_EQ(record->pages, 0);
    // The 6 pages were printed, so the printer's counter takes them although no record is
    // credited. The finished job also gives up its tracking slot.
    EXPECT_EQ(s->page_counter, 6);
    EXPECT_EQ(s->tracked_count, 0);
}

// Twenty known jobs start, more than there are slots. The extra ones are dropped and the count
// stays at PJL_JOB_SLOTS.
TEST_F(PjlReplyTest, JobsBeyondSixteenAndUnknownJobsAreNotTracked) {
    for (uint32_t id = 100; id < 120; ++id)
        job(id);
    for (uint32_t id = 100; id < 120; ++id)
        feed("@PJL USTATUS JOB\r\nSTART\r\nNAME=\"JoBiD: " + std::to_string(id) + "\"\r\n\f");
    EXPECT_EQ(s->tracked_count, PJL_JOB_SLOTS);
    feed("@PJL USTATUS JOB\r\nSTART\r\nNAME=\"JoBiD: 5000\"\r\n\f");
    EXPECT_EQ(s->tracked_count, PJL_JOB_SLOTS);
}

TEST_F(PjlReplyTest, UntrackedJobPages) {
    feed("@PJL USTATUS PAGE\r\n4\r\n\f");
    // With no job tracked, the pages are held aside until a job end accounts for them.
    EXPECT_EQ(s->untracked_pages, 4);
    feed("@PJL USTATUS JOB\r\nEND\r\nNAME=\"NoJoBiD\"\r\nPAGES=3\r\n\f");
    // The 4 pages are in the counter already. A job end reporting 3 neither adds to them nor takes
    // one back, and it clears the pages held aside.
    EXPECT_EQ(s->page_counter, 4);
    EXPECT_EQ(s->untracked_pages, 0);
}

TEST_F(PjlReplyTest, AssetNumberFromThePrinterAndToIt) {
    feed("@PJL DINQUIRE MASSETNUM\r\nASSET-0123456789XYZ\r\n\f");
    // Cut to 16 characters: "ASSET-" and the ten digits, without "XYZ".
    EXPECT_EQ(text_code(PJL_CODE_ASSET), "ASSET-0123456789");
    char text[] = "ABCDEFGHIJKLMNOPQRS";
    PortTextBuffer in{text, sizeof text};
    // No port to send it to: refused, but the number is kept cut to 16 characters.
    EXPECT_EQ(pjl_port_control(s, 0, PJL_CODE_SET_ASSET, reinterpret_cast<intptr_t>(&in)), -1);
    EXPECT_EQ(text_code(PJL_CODE_ASSET), "ABCDEFGHIJKLMNOP");
    // The quote would close the value and the line end would let "@PJL RESET" stand as a command
    // of its own, so this text must not be taken over.
    char quote[] = "AB\"\r\n@PJL RESET";
    PortTextBuffer bad{quote, sizeof quote};
    EXPECT_EQ(pjl_port_control(s, 0, PJL_CODE_SET_ASSET, reinterpret_cast<intptr_t>(&bad)), -1);
    // Both calls return -1, so reading the number back is what tells them apart: the first
    // replaced it, the second left it alone.
    EXPECT_EQ(text_code(PJL_CODE_ASSET), "ABCDEFGHIJKLMNOP");
}

struct AssetCase {
    std::string text;
    bool ok;
};

// Up to 16 characters from blank to "~" are accepted, and so is an empty text. The 17-character
// case is one too long. The size is passed along, so the zero byte in "nul\0x" is seen and refused
// rather than ending the text early.
TEST(PjlAssetNumber, OnlyPrintableAsciiWithoutQuotes) {
    const AssetCase cases[] = {{"", true},
                               {"INV-0042", true},
                               {"0123456789ABCDEF", true},
                               {"0123456789ABCDEFG", false},
                               {"with blank ~!", true},
                               {"quote\"", false},
                               {"line\r\n", false},
                               {"tab\t", false},
                               {std::string("nul\0x", 5), false},
                               {"\x1b%-12345X", false},
                               {"caf\xc3\xa9", false},
                               {"del\x7f", false}};
    for (const AssetCase& c : cases)
        EXPECT_EQ(pjl_asset_number_ok(c.text.data(), c.text.size()), c.ok) << c.text;
}

TEST_F(PjlReplyTest, MediaTypesAndWeights) {
    feed("@PJL INFO VARIABLES\r\nCOPIES=1 [2 RANGE]\r\n\t1\r\n\t999\r\n"
         "MEDIATYPE=PLAIN [3 ENUMERATED]\r\n\tPLAIN\r\n\tHEAVYPAPER\r\n\tLABELS\r\n\f");
    feed("@PJL INFO MVARIABLES\r\nMPLAINWEIGHT=NORMAL [2 ENUMERATED]\r\n"
         "MHEAVYPAPERWEIGHT=HEAVY\r\n\f");
    EXPECT_EQ(s->media_type_count, 3);
    char b[32];
    // Media types are numbered from 1, and the result is the length of the name, 10 here. 0 means
    // there is nothing to copy, as for number 4 of 3.
    EXPECT_EQ(pjl_media_type(s, 2, b, sizeof b), 10);
    EXPECT_STREQ(b, "HEAVYPAPER");
    EXPECT_EQ(pjl_media_type(s, 4, b, sizeof b), 0);
    EXPECT_EQ(pjl_media_type(s, 2, b, 5), 0); // does not fit: not copied
    // The weight is found through the type's name: type 1 is PLAIN, so MPLAINWEIGHT supplies
    // NORMAL. LABELS has no such line and gives 0.
    EXPECT_EQ(pjl_media_weight(s, 1, b, sizeof b), 6);
    EXPECT_STREQ(b, "NORMAL");
    EXPECT_EQ(pjl_media_weight(s, 3, b, sizeof b), 0);
}

// Cell text comes from the printer, so "<", ">" and "&" must be escaped before they reach a page.
// The first line becomes heading cells, the others data cells.
TEST_F(PjlReplyTest, TablesAsHtmlAreEscaped) {
    char page[1024];
    TextOut out(page, sizeof page);
    int n = pjl_table_html(s, out, "\tNAME\tSIZE\r\n\t<b>1</b>\tA&4\r\n");
    EXPECT_EQ(static_cast<size_t>(n), out.length);
    EXPECT_STREQ(page, "<TABLE BORDER=\"1\" CELLPADDING=\"2\"><tbody valign=top>\n"
                       "<TH> NAME<TH> SIZE\n<TR> <TD> &lt;b&gt;1&lt;/b&gt;<TD> A&amp;4\n<TR> "
                       "</TABLE>\n");
    char text[64];
    // As plain text, the line end between two rows and the tab that follows become the separator.
    // The tab before the first row stays, and no separator follows the last.
    n = pjl_table_text(s, text, sizeof text, "\tUPPER\r\n\tLOWER\r\n", ", ");
    EXPECT_EQ(std::string(text, static_cast<size_t>(n)), "\tUPPER, LOWER");
}

TEST_F(PjlReplyTest, TrayLevelsFromTheTrayStatus) {
    feed("@PJL INFO MINTRAYSTATUS\r\nIN TRAY STATUS [3 TABLE]\r\n\tT\tPAPER\tMEDIA\tLEVEL\r\n"
         "\t1\tT1\tA4\tPLAIN\tEMPTY\r\n\t2\tT2\tA4\tPLAIN\tOK\r\n\f");
    EXPECT_EQ(s->in_tray_count, 2);
    // Codes from 150 give the tray levels: EMPTY reads as 0 and OK as 253. The third tray does not
    // exist and is refused.
    EXPECT_EQ(number_code(150), 0);
    EXPECT_EQ(number_code(151), 253);
    int result = 0;
    EXPECT_EQ(number_code(152, &result), -99);
    EXPECT_EQ(result, -1);
}

} // namespace

namespace {

// The tray and media objects of enterprise 9683.43 through get-next, on port 1's session.
class PjlMibTest : public PjlReplyTest {
  protected:
    PeripheralIO port_;
    // The base creates the session, which is then hung on a constructed port and made active
    // before any reply is fed. Lists are counted from 0 in the object values, so A4 and PLAIN are
    // 0, LETTER and BOND are 1.
    void SetUp() override {
        PjlReplyTest::SetUp();
        port_tables_init();
        pio_construct(&port_, 0, 0, "pjl test");
        // The port borrows the session; the base fixture still deletes it.
        port_.pjl = s;
        port_set_active(0, &port_);
        feed("@PJL INFO CONFIG\r\nPAPERS [2 ENUMERATED]\r\n\tA4\r\n\tLETTER\r\n\f");
        feed("@PJL INFO MINTRAYSTATUS\r\nIN TRAY STATUS [3 TABLE]\r\n\tHEAD\r\n"
             "\t1\tT1\tLETTER\tBOND\tOK\r\n\t2\tT2\tA4\tPLAIN\tEMPTY\r\n\f");
        feed("@PJL INFO VARIABLES\r\nMEDIATYPE=PLAIN [3 ENUMERATED]\r\n\tPLAIN\r\n\tBOND\r\n"
             "\tLABEL\r\n\f");
        feed("@PJL INFO MVARIABLES\r\nMBONDWEIGHT=HEAVY\r\nMLABELWEIGHT=EXHEAVY\r\n\f");
    }
    void TearDown() override {
        // Empties the port table before the base deletes the session, so that no active port is
        // left pointing at it.
        port_tables_init();
        PjlReplyTest::TearDown();
    }
    // get-next from the object's OID with `indices`; "status:port.row=value".
    std::string next(std::vector<uint8_t> object, std::vector<uint8_t> indices) {
        SnmpOid oid{};
        // The BER form of 1.3.6.1.4.1.9683.43. 0x2b stands for 1.3, and 9683 takes two bytes: 0x4b
        // * 128 + 0x53 = 9600 + 83, with the top bit of the first byte set to 0xcb.
        std::vector<uint8_t> bytes = {0x2b, 6, 1, 4, 1, 0xcb, 0x53, 0x2b};
        bytes.insert(bytes.end(), object.begin(), object.end());
        bytes.insert(bytes.end(), indices.begin(), indices.end());
        memcpy(oid.content, bytes.data(), bytes.size());
        oid.length = static_cast<uint8_t>(bytes.size());
        SnmpValue value{};
        int status = pjl_mib_get_next(&oid, &value);
        // A bare number in the result is therefore a status, while a found object starts with
        // "0:".
        if (status != 0) return std::to_string(status);
        std::string v = value.type == SNMP_T_INTEGER
                            ? std::to_string(static_cast<int32_t>(value.integer))
                            : "'" +
                                  std::string(reinterpret_cast<char*>(value.bytes),
                                              static_cast<size_t>(value.length)) +
                                  "'";
        // Eight prefix bytes and four object bytes come first, so byte 12 is the port and byte 13
        // the row.
        return "0:" + std::to_string(oid.content[12]) + "." + std::to_string(oid.content[13]) +
               "=" + v;
    }
};

TEST_F(PjlMibTest, TrayAndMediaObjects) {
    const std::vector<uint8_t> MEDIA = {8, 1, 1, 4}, PAPER = {8, 1, 1, 6};
    // The rows of these two columns start at the second media type: row 1 is BOND and row 2 LABEL.
    // The type column has one more, empty row 3, while the weight column ends after row 2.
    const std::vector<uint8_t> TYPE = {21, 1, 1, 2}, WEIGHT = {21, 1, 1, 3};
    EXPECT_EQ(next(MEDIA, {}), "0:1.1=1");     // tray 1 holds BOND, index 1
    EXPECT_EQ(next(MEDIA, {1}), "0:1.1=1");    // the row starts at 1
    EXPECT_EQ(next(MEDIA, {1, 1}), "0:1.2=0"); // tray 2: PLAIN
    EXPECT_EQ(next(MEDIA, {1, 2}), "-1");      // past the trays: the table's turn
    EXPECT_EQ(next(PAPER, {1, 0}), "0:1.1=1"); // LETTER
    EXPECT_EQ(next(PAPER, {1, 1}), "0:1.2=0"); // A4
    EXPECT_EQ(next(TYPE, {1, 0}), "0:1.1='BOND'");
    EXPECT_EQ(next(TYPE, {1, 2}), "0:1.3=''");  // the last row is empty
    EXPECT_EQ(next(WEIGHT, {1, 0}), "0:1.1=1"); // BOND: HEAVY
    EXPECT_EQ(next(WEIGHT, {1, 1}), "0:1.2=3"); // LABEL: EXHEAVY
    EXPECT_EQ(next(WEIGHT, {1, 2}), "-1");
    EXPECT_EQ(next(MEDIA, {9}), "2");  // no such port
    EXPECT_EQ(next(MEDIA, {2}), "-1"); // a port without a session
    EXPECT_EQ(next({8, 1, 1, 5}, {}), "-1");
}

} // namespace
