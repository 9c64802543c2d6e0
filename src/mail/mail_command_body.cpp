// Body lines of the mail commands: the password line and the parameter lines.
#include "mail/mail_command.h"

#include <cstring>

#include "base/constant_time.h"

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

// The word must be in lower case. Blanks are dropped on both sides of the password, so one that
// itself begins or ends with a blank cannot match.
bool mail_password_line(const char* line, size_t length, const char* password) {
    static const char WORD[] = "password:";
    const size_t word_length = sizeof WORD - 1;
    while (length > 0 && is_blank(*line)) {
        ++line;
        --length;
    }
    while (length > 0 && (is_blank(line[length - 1]) || line[length - 1] == '\r'))
        --length;
    if (length < word_length || memcmp(line, WORD, word_length) != 0) return false;
    line += word_length;
    length -= word_length;
    while (length > 0 && is_blank(*line)) {
        ++line;
        --length;
    }
    if (!password) password = "";
    return equal_constant_time(line, length, password, strlen(password));
}

// The setter's 0 means stored and becomes 1 here. Overlong names (128 or more) and values (256 or
// more) are refused, never cut.
int mail_parameter_line(const char* line, size_t length, MailParamSetter setter) {
    if (length > 0 && (line[0] == '-' || line[0] == '.')) return -1;
    while (length > 0 && (line[length - 1] == '\r' || line[length - 1] == '\n'))
        --length;
    // Measured without the line end: "a=bc" is ignored, "ab=cd" is taken.
    if (length <= 4) return 0;
    char name[128];
    char value[256];
    size_t i = 0;
    while (i < length && line[i] != '=' && !is_blank(line[i]))
        ++i;
    if (i == 0 || i >= sizeof name) return 0;
    memcpy(name, line, i);
    name[i] = '\0';
    while (i < length && is_blank(line[i]))
        ++i;
    // Blanks may stand before the "=", but "name value" without one is refused.
    if (i >= length || line[i] != '=') return 0;
    ++i;
    while (i < length && is_blank(line[i]))
        ++i;
    size_t end = length;
    while (end > i && is_blank(line[end - 1]))
        --end;
    // An empty value is allowed: "name=" reaches the setter with "".
    if (end - i >= sizeof value) return 0;
    memcpy(value, line + i, end - i);
    value[end - i] = '\0';
    return setter(name, value) == 0 ? 1 : 0;
}
