// Parameter file uploads: the line parser and the applier with a recording store.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "web/upload_params.h"

namespace {

TEST(UploadParams, Lines) {
    struct Case {
        const char* line;
        ParamLineKind kind;
        const char* name;
        const char* value;
    };
    // A pair needs blanks between the name and "="; the first "=" splits it, so "a = b" survives
    // as a value. Blanks around the value go, and so does a leading ":". An empty value is a valid
    // pair, an empty name is not.
    const Case cases[] = {
        {"", PARAM_LINE_EMPTY, "", ""},
        {"  \t", PARAM_LINE_EMPTY, "", ""},
        {"# General Parameters", PARAM_LINE_COMMENT, "", ""},
        {"#x = 1", PARAM_LINE_COMMENT, "", ""},
        {"sys_name = office", PARAM_LINE_PAIR, "sys_name", "office"},
        {"sys_name\t=\tan office  \t", PARAM_LINE_PAIR, "sys_name", "an office"},
        {"sys_contact = : x", PARAM_LINE_PAIR, "sys_contact", "x"},
        {"sys_contact = a = b", PARAM_LINE_PAIR, "sys_contact", "a = b"},
        {"sys_contact =", PARAM_LINE_PAIR, "sys_contact", ""},
        {"sys_name=office", PARAM_LINE_BAD, "", ""},
        {"sys_name office", PARAM_LINE_BAD, "", ""},
        {"sys_name", PARAM_LINE_BAD, "", ""},
        {"= office", PARAM_LINE_BAD, "", ""},
        {"sys_name junk = office", PARAM_LINE_BAD, "", ""},
    };
    for (const Case& c : cases) {
        char name[PARAM_UPLOAD_NAME], value[PARAM_UPLOAD_VALUE];
        // The parser gets a length, as lines of an uploaded text are not terminated. Name and
        // value must come back empty for every kind except a pair.
        EXPECT_EQ(c.kind, param_line_parse(c.line, strlen(c.line), name, value)) << c.line;
        EXPECT_STREQ(c.name, name) << c.line;
        EXPECT_STREQ(c.value, value) << c.line;
    }
}

// The limits differ in effect: 127 characters is the longest name and 128 make the line bad, while
// a value of 600 is cut to 511 and still accepted.
TEST(UploadParams, LongNamesAreBadAndLongValuesCut) {
    char name[PARAM_UPLOAD_NAME], value[PARAM_UPLOAD_VALUE];
    std::string line = std::string(128, 'n') + " = v";
    EXPECT_EQ(PARAM_LINE_BAD, param_line_parse(line.data(), line.size(), name, value));
    line = std::string(127, 'n') + " = " + std::string(600, 'v');
    EXPECT_EQ(PARAM_LINE_PAIR, param_line_parse(line.data(), line.size(), name, value));
    EXPECT_EQ(127u, strlen(name));
    EXPECT_EQ(511u, strlen(value));
}

std::vector<std::pair<std::string, std::string>> g_calls;
int g_answer = 0; // what the store answers for names other than "refused" and "full"

// Records each call in order, marking a forced one with "!" after the name. The answer -3 stands
// for a value left as it was and -1 for a failure.
int recording_store(const char* name, const char* value, int force) {
    g_calls.emplace_back(std::string(name) + (force ? "!" : ""), value);
    if (strcmp(name, "refused") == 0) return -3;
    if (strcmp(name, "full") == 0) return -1;
    return g_answer;
}

TEST(UploadParams, AppliesPairsInOrder) {
    g_calls.clear();
    g_answer = 0;
    // A line that starts with a blank or tab continues the value before it, keeping that blank but
    // not the line end. "bad line" starts at the margin, so it is judged alone and does not stop
    // the rest.
    const std::string text = "# General Parameters\n"
                             "sys_name = office\r\n"
                             "\n"
                             "sys_contact = first\n"
                             "  and second\n"
                             "\tand third\n"
                             "refused = x\n"
                             "bad line\n"
                             "ip_addr = 192.0.2.7\n"
                             "full = y\n"
                             "last = no line end";
    ParamFileResult r = param_text_apply(text.data(), text.size(), recording_store);
    // ip_addr is followed by a forced ip_set_by that has no line in the text.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"sys_name", "office"},  {"sys_contact", "first  and second\tand third"},
        {"refused", "x"},        {"ip_addr", "192.0.2.7"},
        {"ip_set_by!", "12"},    {"full", "y"},
        {"last", "no line end"},
    };
    EXPECT_EQ(expected, g_calls);
    // Counts sys_name, sys_contact, ip_addr and last. The forced ip_set_by is not counted, and
    // "refused" is neither a change nor a failure.
    EXPECT_EQ(4, r.changed);
    EXPECT_EQ(1, r.bad);
    EXPECT_EQ(1, r.failed);
}

TEST(UploadParams, UnchangedValuesAreNoChange) {
    g_calls.clear();
    // With -3 for every name the store is still asked once, but none of the three counters moves.
    g_answer = -3;
    const std::string text = "# General Parameters\nsys_name = office\n";
    ParamFileResult r = param_text_apply(text.data(), text.size(), recording_store);
    EXPECT_EQ(1u, g_calls.size());
    EXPECT_EQ(0, r.changed);
    EXPECT_EQ(0, r.bad);
    EXPECT_EQ(0, r.failed);
}

} // namespace
