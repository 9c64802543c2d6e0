// Readers of mail received by the POP3 client: header fields (From, Date, Subject, the MIME
// type, encoding, attachment name and boundary of a part), the boundary stack of nested
// multipart bodies and the body decoder (base64, quoted-printable, plain lines).
#pragma once
#include <cstddef>
#include <cstdint>

enum MimeType : uint8_t {
    MIME_UNKNOWN = 0,
    MIME_TEXT = 1,
    MIME_APPLICATION = 2,
    MIME_MULTIPART = 3,
    MIME_IMAGE = 4,
};

enum MimeEncoding : uint8_t {
    MIME_7BIT = 0,
    MIME_8BIT = 1,
    MIME_BASE64 = 2,
    MIME_QUOTED_PRINTABLE = 3,
};

constexpr size_t MIME_FIELD_SIZE = 128;   // From, Date, Subject: 127 characters and NUL
constexpr size_t MIME_NAME_SIZE = 127;    // attachment name: 126 characters and NUL
constexpr int MIME_BOUNDARY_LEVELS = 3;   // nested multipart levels kept
constexpr size_t MIME_BOUNDARY_MAX = 127; // characters of one boundary
constexpr size_t MIME_BOUNDARY_MIN = 2;

// ---- Boundary stack -------------------------------------------------------------------------
struct MimeBoundaries {
    char text[MIME_BOUNDARY_LEVELS][MIME_BOUNDARY_MAX + 1] = {};
    uint8_t length[MIME_BOUNDARY_LEVELS] = {};
    int innermost = -1; // -1: no multipart level open
};

// Pushes a boundary of 2 to 127 printable characters; false when it does not fit the rule or
// the stack is full.
bool mime_boundary_push(MimeBoundaries* stack, const char* text, size_t length);

enum MimeBoundaryMatch : int {
    MIME_NOT_BOUNDARY = 0,
    MIME_NEXT_PART = 1,   // "--" boundary: a new part of that level begins
    MIME_LEVEL_CLOSE = 2, // "--" boundary "--": that level ends (popped with those inside it)
};
// Classifies a body line (without its line end) against the open levels, innermost first;
// a match of an outer level closes the levels inside it.
int mime_boundary_line(MimeBoundaries* stack, const char* line, size_t length);

// ---- Header fields -----------------------------------------------------------------------------
// What the header of one part says (the top-level header also fills From, Date, Subject).
struct MimeHeader {
    uint8_t type = MIME_UNKNOWN;
    uint8_t encoding = MIME_7BIT;
    bool seen_type = false; // a Content-Type line was read
    char name[MIME_NAME_SIZE] = {};
    char from[MIME_FIELD_SIZE] = {};
    char date[MIME_FIELD_SIZE] = {};
    char subject[MIME_FIELD_SIZE] = {};
    int last_field = 0; // field that a folded continuation line belongs to
};

// Starts the header of a new part (the type defaults to text, as MIME has it).
void mime_header_begin(MimeHeader* header);
// Takes one header line (without its line end). A line beginning with a blank or tab
// continues the previous field. Top-level lines also fill From, Date and Subject; a
// multipart boundary goes on the stack.
void mime_header_line(MimeHeader* header, MimeBoundaries* stack, const char* line, size_t length,
                      bool top_level);
// Case-insensitive keyword match at `text`: the keyword followed by the end, a blank, tab, "/",
// ";", CR or LF.
bool mime_keyword_at(const char* text, size_t length, const char* keyword);

// ---- Body decoder ----------------------------------------------------------------------------
// Where decoded bytes go.
using MimeWrite = void (*)(void* context, const uint8_t* data, size_t length);

struct MimeBody {
    uint8_t encoding = MIME_7BIT;
    bool crlf = true;         // line ends written as CR LF (else LF alone)
    bool eol_pending = false; // a line end held back until the part goes on
    uint8_t sextets[4] = {};
    int sextet_count = 0;
    uint8_t escape[3] = {}; // quoted-printable "=" and up to two bytes after it
    int escape_length = 0;
    MimeWrite write = nullptr;
    void* context = nullptr;
};

// Starts a part: its encoding, its line end form and the writer.
void mime_body_begin(MimeBody* body, uint8_t encoding, bool crlf, MimeWrite write, void* context);
// One line of the part (already free of the POP3 dot-stuffing), without its line end; a
// line longer than the reader's buffer arrives in pieces, `complete` only on its last piece.
// The line end before the part's closing boundary (or the mail's end) is not part of the
// content, so a line end is written only when more of the part follows.
void mime_body_line(MimeBody* body, const uint8_t* line, size_t length, bool complete);
// The part has ended: 2 or 3 pending sextets of base64 give their 1 or 2 bytes.
void mime_body_end(MimeBody* body);
