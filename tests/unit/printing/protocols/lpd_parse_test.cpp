// The LPD wire parsers: command-line words, byte counts and control-file lines.
#include <gtest/gtest.h>

#include <string>

#include "printing/protocols/lpd.h"

namespace {

// Runs the LPD parsers over tables of input and expected results, without a socket. Command lines
// go through lpd_split_words and counts through lpd_parse_count, each in a single call. Control
// files are fed one byte at a time to lpd_control_feed, and each line it completes is applied to a
// PrintJob, the way apply_control does it.
struct WordsCase {
    std::string line;
    int count;
    std::string first;
    std::string second;
};

TEST(LpdWords, SplitsTheFirstTwoWords) {
    // Longer than a name may be. The word is cut to LPD_NAME_SIZE - 1 characters, and the cut-off
    // rest must be skipped, not taken as the second word: that stays "x".
    const std::string long_word(40, 'q');
    const WordsCase cases[] = {
        {"lp1", 1, "lp1", ""},
        {"", 0, "", ""},
        {"   \t ", 0, "", ""},
        {"1234 dfA001host", 2, "1234", "dfA001host"},
        {"  12   cfA7 extra words", 2, "12", "cfA7"},
        {"lp2 root 17 18", 2, "lp2", "root"},
        {"lp1\r", 1, "lp1", ""}, // a CR before the LF is not part of the word
        {long_word + " x", 2, std::string(LPD_NAME_SIZE - 1, 'q'), "x"},
        {std::string("a\0b", 3), 2, "a", "b"},
    };
    for (const auto& c : cases) {
        LpdWords w;
        lpd_split_words(c.line.data(), c.line.size(), &w);
        // The count stops at 2 however many words follow, so it tells which fields were filled and
        // not how long the line was.
        EXPECT_EQ(w.count, c.count) << c.line;
        EXPECT_EQ(w.first, c.first) << c.line;
        EXPECT_EQ(w.second, c.second) << c.line;
    }
}

TEST(LpdCount, DecimalOrMinusOne) {
    // Empty text counts as 0, but a sign, a blank or a letter anywhere spoils the whole number.
    // 9223372036854775808 is one above INT64_MAX and must give -1, not wrap to a negative value.
    const struct {
        const char* text;
        int64_t value;
    } cases[] = {
        {"", 0},
        {"0", 0},
        {"17", 17},
        {"0042", 42},
        {"4294967296", 4294967296LL},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", -1}, // does not fit
        {"99999999999999999999999", -1},
        {"-5", -1},
        {"12a", -1},
        {" 1", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lpd_parse_count(c.text), c.value) << c.text;
}

// Feeds a whole control file and applies its lines to a fresh job.
void apply_control(const std::string& file, PrintJob* job) {
    // The reset supplies the defaults the table relies on: user "anonymous", with name and host
    // empty.
    job_reset(job);
    LpdControlLine line;
    // The line keeps its state between bytes and is applied only when its LF arrives, so an
    // unfinished last line never reaches the job.
    for (char c : file)
        if (lpd_control_feed(&line, static_cast<uint8_t>(c))) lpd_control_apply(&line, job);
}

TEST(LpdControlFile, NameUserAndHostLines) {
    const struct {
        std::string file;
        std::string name, user, host;
    } cases[] = {
        {"Hclient\nPalice\nJtitle\nNreport.txt\nldfA001client\n", "report.txt", "alice", "client"},
        {"\n\nPbob\n", "", "bob", ""},   // empty lines carry nothing
        {"Pcarol", "", "anonymous", ""}, // a line without its LF is not taken
        {"Nbad\x01\x7f\xffname\n", "bad...name", "anonymous", ""}, // not printable: "."
        {"Nfirst\nNsecond\n", "second", "anonymous", ""},
        {"N\n", "", "anonymous", ""},
        {"Xignored\nUdfA\nPdave\n", "", "dave", ""},
    };
    // Later lines win over earlier ones, an N line without text leaves the name empty, and letters
    // such as X and U change none of the three fields.
    for (const auto& c : cases) {
        PrintJob job;
        apply_control(c.file, &job);
        EXPECT_EQ(std::string(job.name), c.name) << c.file;
        EXPECT_EQ(std::string(job.user), c.user) << c.file;
        EXPECT_EQ(std::string(job.host), c.host) << c.file;
    }
}

TEST(LpdControlFile, LongLineIsCutTo127Bytes) {
    LpdControlLine line;
    std::string text(300, 'z');
    // Markers on both sides of the cut: index 126 is the last byte kept and index 127 the first
    // one dropped, so a limit that is off by one either way fails.
    text[126] = 'e';
    text[127] = 'X';
    std::string file = "N" + text + "\n";
    int complete = 0;
    for (char c : file)
        complete += lpd_control_feed(&line, static_cast<uint8_t>(c));
    EXPECT_EQ(complete, 1);
    EXPECT_EQ(line.letter, 'N');
    EXPECT_EQ(std::string(line.text), text.substr(0, 127));
    // The next line starts afresh.
    for (char c : std::string("Pu\n"))
        lpd_control_feed(&line, static_cast<uint8_t>(c));
    EXPECT_EQ(line.letter, 'P');
    // The short text must end after "u", with nothing left of the 127 bytes held before.
    EXPECT_EQ(std::string(line.text), "u");
}

} // namespace
