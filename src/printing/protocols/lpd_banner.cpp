// The banner page before an LPD job (and a mail print job) in the printer's language.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "printing/protocols/lpd.h"

namespace {

constexpr int LANGUAGE_POSTSCRIPT = 1;
constexpr int LANGUAGE_VELMORA = 2;
constexpr int FRAME_LINES = 5;
constexpr int PS_X = 30;
constexpr int PS_TOP = 800;
constexpr int PS_STEP = 13;

// Appends to a fixed block; text that does not fit is cut.
struct Text {
    char* data;
    size_t capacity;
    size_t length = 0;

    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (length + 1 >= capacity) return;
        va_list ap;
        va_start(ap, format);
        int n = vsnprintf(data + length, capacity - length, format, ap);
        va_end(ap);
        if (n < 0) return;
        length += static_cast<size_t>(n);
        if (length >= capacity) length = capacity - 1;
    }
};

struct BannerLines {
    const char* sender;
    const char* job_name;
    int64_t count;
    const char* date;
};

void postscript(Text* t, const BannerLines& b) {
    int y = PS_TOP;
    t->add("%%!PS-Adobe-2.0 EPSF-1.2\n%%%%\n");
    t->add("/%s findfont %d scalefont setfont\n", "Courier", 11);
    t->add("%d %d moveto\n", PS_X, y);
    auto line = [&](const char* text) {
        y -= PS_STEP;
        t->add("(%s) show\n%d %d moveto\n", text, PS_X, y);
    };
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
    t->add("showpage\n%%%%Trailer\n");
}

void velmora(Text* t, const BannerLines& b) {
    t->add("!R! ");
    for (int k = 0; k < FRAME_LINES; ++k)
        t->add("TEXT '#####',N;");
    if (b.sender) t->add("TEXT '#####  From: %s',N;", b.sender);
    t->add("TEXT '#####   Job: %s',N;", b.job_name);
    if (b.count != 0) t->add("TEXT '#####  Size: %" PRId64 " bytes',N;", b.count);
    if (b.date) t->add("TEXT '#####  Date: %s',N;", b.date);
    for (int k = 0; k < FRAME_LINES; ++k)
        t->add("TEXT '#####',N;");
    t->add("PAGE;EXIT;");
}

void plain(Text* t, const BannerLines& b) {
    for (int k = 0; k < FRAME_LINES; ++k)
        t->add("#####\r\n");
    if (b.sender) t->add("#####  From: %s\r\n", b.sender);
    t->add("#####   Job: %s\r\n", b.job_name);
    if (b.count != 0) t->add("#####  Size: %" PRId64 " bytes\r\n", b.count);
    if (b.date) t->add("#####  Date: %s\r\n", b.date);
    for (int k = 0; k < FRAME_LINES; ++k)
        t->add("#####\r\n");
    t->add("\f");
}

} // namespace

bool lpd_banner_page(Buffer* out, int language, const char* job_name, int64_t count,
                     const char* sender, const char* date) {
    if (!buffer_alloc(out, LPD_BANNER_SIZE)) return false;
    Text t{reinterpret_cast<char*>(out->data), LPD_BANNER_SIZE};
    BannerLines lines{sender, job_name ? job_name : "", count, date};
    if (language == LANGUAGE_POSTSCRIPT)
        postscript(&t, lines);
    else if (language == LANGUAGE_VELMORA)
        velmora(&t, lines);
    else
        plain(&t, lines);
    out->length = static_cast<intptr_t>(t.length);
    return true;
}
