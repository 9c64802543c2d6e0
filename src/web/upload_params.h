// The parameter file a browser uploads: lines of the parameter listing ("name = value" under
// section lines that begin with '#'), stored one by one through a setter.
#pragma once
#include <cstddef>

enum ParamLineKind : int {
    PARAM_LINE_EMPTY = 0,
    PARAM_LINE_COMMENT = 1,
    PARAM_LINE_PAIR = 2,
    PARAM_LINE_BAD = 3, // no name, no '=' after it, or a name that is too long
};

constexpr size_t PARAM_UPLOAD_NAME = 128;    // name: 127 characters at most
constexpr size_t PARAM_UPLOAD_VALUE = 512;   // value: 511 characters, the rest is cut
constexpr size_t PARAM_UPLOAD_LIMIT = 65536; // largest parameter file taken

// One logical line (continuation lines joined, no line end): its kind, and with
// PARAM_LINE_PAIR the name and value (leading blanks, control characters and ':' of the
// value skipped, trailing blanks and tabs cut).
ParamLineKind param_line_parse(const char* line, size_t length, char (&name)[PARAM_UPLOAD_NAME],
                               char (&value)[PARAM_UPLOAD_VALUE]);

// params_set's contract: 0 stored (a change), -1 the store failed, anything else refused.
using ParamSetter = int (*)(const char* name, const char* value, int force);

struct ParamFileResult {
    int changed = 0; // pairs stored
    int bad = 0;     // lines that are not a pair, a comment or empty
    int failed = 0;  // pairs the store could not write
};

// Applies every pair of the text in order (lines end in LF or CR LF; a line that begins with
// a blank or tab continues the one before). A stored ip_addr also stores ip_set_by "12".
ParamFileResult param_text_apply(const char* text, size_t length, ParamSetter set);
