// The banner page before an LPD job (and a mail print job) in the printer's language.
#include <cinttypes>
#include <cstdio>

#include "base/text_out.h"
#include "printing/protocols/lpd.h"

namespace {

// Builds a banner page in one of three output forms. The entry point allocates the Buffer, gathers
// the values into a BannerLines and passes it with a TextOut over that memory to one writer. Each
// writer frames the job name and the optional lines with five marker rows above and below, then
// ends the page so that the job's data starts on a fresh one.
constexpr int LANGUAGE_POSTSCRIPT = 1;
constexpr int LANGUAGE_VELMORA = 2;
constexpr int FRAME_LINES = 5;
constexpr int PS_X = 30;
constexpr int PS_TOP = 800;
constexpr int PS_STEP = 13;

// Borrowed pointers, read only during the call; a null sender or date drops its line.
struct BannerLines {
    const char* sender;
    const char* job_name;
    int64_t count;
    const char* date;
};

void postscript(TextOut* t, const BannerLines& b) {
    int y = PS_TOP;
    t->put("%%!PS-Adobe-2.0 EPSF-1.2\n%%%%\n");
    t->put("/%s findfont %d scalefont setfont\n", "Courier", 11);
    t->put("%d %d moveto\n", PS_X, y);
    auto line = [&](const char* text) {
        // The text is shown at the current point before the move, so the first row sits at y =
        // 800, the next at 787; the last move places nothing.
        y -= PS_STEP;
        t->put("(%s) show\n%d %d moveto\n", text, PS_X, y);
    };
    // Longer rows are cut to 255 characters here; the other two writers format straight into the
    // page.
    char text[256];
    for (int k = 0; k < FRAME_LINES; ++k)
        line("#####");
    if (b.sender) {
        snprintf(text, sizeof text, "#####  From: %s", b.sender);
        line(text);
    }
    snprintf(text, sizeof text, "#####   Job: %s", b.job_name);
    line(text);
    if (b.count != 0) {
        snprintf(text, sizeof text, "#####  Size: %" PRId64 " bytes", b.count);
        line(text);
    }
    if (b.date) {
        snprintf(text, sizeof text, "#####  Date: %s", b.date);
        line(text);
    }
    for (int k = 0; k < FRAME_LINES; ++k)
        line("#####");
    t->put("showpage\n%%%%Trailer\n");
}

void velmora(TextOut* t, const BannerLines& b) {
    t->put("!R! ");
    for (int k = 0; k < FRAME_LINES; ++k)
        t->put("TEXT '#####',N;");
    if (b.sender) t->put("TEXT '#####  From: %s',N;", b.sender);
    t->put("TEXT '#####   Job: %s',N;", b.job_name);
    if (b.count != 0) t->put("TEXT '#####  Size: %" PRId64 " bytes',N;", b.count);
    if (b.date) t->put("TEXT '#####  Date: %s',N;", b.date);
    for (int k = 0; k < FRAME_LINES; ++k)
        t->put("TEXT '#####',N;");
    t->put("PAGE;EXIT;");
}

void plain(TextOut* t, const BannerLines& b) {
    for (int k = 0; k < FRAME_LINES; ++k)
        t->put("#####\r\n");
    if (b.sender) t->put("#####  From: %s\r\n", b.sender);
    t->put("#####   Job: %s\r\n", b.job_name);
    if (b.count != 0) t->put("#####  Size: %" PRId64 " bytes\r\n", b.count);
    if (b.date) t->put("#####  Date: %s\r\n", b.date);
    for (int k = 0; k < FRAME_LINES; ++k)
        t->put("#####\r\n");
    t->put("\f");
}

} // namespace

bool lpd_banner_page(Buffer* out, int language, const char* job_name, int64_t count,
                     const char* sender, const char* date) {
    // On failure write_banner just leaves the banner out and the data still prints.
    if (!buffer_alloc(out, LPD_BANNER_SIZE)) return false;
    TextOut t(reinterpret_cast<char*>(out->data), LPD_BANNER_SIZE);
    BannerLines lines{sender, job_name ? job_name : "", count, date};
    if (language == LANGUAGE_POSTSCRIPT)
        postscript(&t, lines);
    else if (language == LANGUAGE_VELMORA)
        velmora(&t, lines);
    else
        plain(&t, lines);
    // Only the text written counts as data, not the full 1024 bytes allocated.
    out->length = static_cast<intptr_t>(t.length);
    return true;
}
