// The reply reader of the PJL status session: collects the printer's replies up to their form
// feeds and keeps what each one says. Every text is NUL-terminated in the session's buffer and
// every copy is bounded by its field.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "printing/jobs/jobs.h"
#include "printing/status/pjl.h"

namespace {

constexpr char FORM_FEED = 0x0C;
constexpr int TABLE_LINES_MAX = 49;
constexpr int ENUM_LINES_MAX = 79;
constexpr size_t SERIAL_SKIP_MIN = 11;
constexpr size_t DATECODE_SKIP = 8;
constexpr size_t KEY_TAIL_MIN = 5;
constexpr char JOB_ID_NAME[] = "JoBiD: ";
constexpr char NO_JOB_ID_NAME[] = "NoJoBiD";

// Ticks of the last tray status answer that carried a table (shared by every session).
Ticks g_last_tray_answer = 0;

bool starts_with(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

int32_t clamp_long(long v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// A decimal number at text (blanks first); 0 when there is none.
int32_t number_at(const char* text) {
    return text ? clamp_long(strtol(text, nullptr, 10)) : 0;
}

// The text after the first line feed, or the end of the text.
const char* after_first_line(const char* text) {
    const char* lf = strchr(text, '\n');
    return lf ? lf + 1 : text + strlen(text);
}

// Copies at most size - 1 characters of the value up to CR or LF; `skip_quotes_blanks`
// leaves out double quotes and blanks; `drop` kept characters at the start are dropped.
void copy_value(char* field, size_t size, const char* value, bool skip_quotes_blanks,
                size_t drop = 0) {
    size_t n = 0;
    for (const char* c = value; *c && *c != '\r' && *c != '\n' && n + 1 < size; ++c) {
        if (skip_quotes_blanks && (*c == '"' || *c == ' ')) continue;
        if (drop > 0) {
            --drop;
            continue;
        }
        field[n++] = *c;
    }
    field[n] = '\0';
}

// A copy of n bytes of text on the heap (NUL-terminated), or null.
char* heap_copy(const char* text, size_t n) {
    char* copy = static_cast<char*>(malloc(n + 1));
    if (!copy) return nullptr;
    memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

void replace_text(char** field, char* text) {
    free(*field);
    *field = text;
}

// The end of `lines` lines from text (each ended by LF, the last one also by the text's end);
// null when the text holds fewer.
const char* lines_end(const char* text, int lines) {
    const char* at = text;
    for (int i = 0; i < lines; ++i) {
        const char* lf = strchr(at, '\n');
        if (lf) {
            at = lf + 1;
            continue;
        }
        if (i == lines - 1 && *at) return at + strlen(at);
        return nullptr;
    }
    return at;
}

// A table text announced after `label`: "[n TABLE]" keeps the n lines after the line that holds
// it (count n - 1), "[n ENUMERATED]" the n lines after it (count n). Null when absent or short.
char* table_after(const char* reply, const char* label, bool table, int32_t* count) {
    const char* at = strstr(reply, label);
    if (!at) return nullptr;
    at += strlen(label);
    int n = 0;
    int used = 0;
    const char* format = table ? "[%d TABLE]%n" : "[%d ENUMERATED]%n";
    if (sscanf(at, format, &n, &used) != 1 || used == 0) return nullptr;
    if (n < 1 || n > (table ? TABLE_LINES_MAX : ENUM_LINES_MAX)) return nullptr;
    const char* start = at + used;
    if (table) {
        const char* lf = strchr(start, '\n');
        if (!lf) return nullptr;
        start = lf + 1;
    }
    // An enumeration starts with the rest of the line holding its marker.
    const char* end = lines_end(start, table ? n : n + 1);
    if (!end) return nullptr;
    char* copy = heap_copy(start, static_cast<size_t>(end - start));
    if (copy) *count = table ? n - 1 : n;
    return copy;
}

void read_config(PJL_Parser* s, const char* r) {
    if (strstr(r, "DEVICE\r\n")) s->configured = 1;
    if (const char* v = pjl_value(r, "MEMORY")) s->memory = number_at(v);
    if (const char* v = pjl_value(r, "DISPLAY LINES")) s->display_lines = number_at(v);
    if (const char* v = pjl_value(r, "DISPLAY CHARACTER SIZE")) s->display_chars = number_at(v);
    if (const char* v = pjl_value(r, "SERIAL NUMBER"))
        copy_value(s->serial, sizeof s->serial, v, true);
    if (const char* v = pjl_value(r, "FIRMWARE DATECODE")) {
        size_t left = strlen(v);
        copy_value(s->firmware, sizeof s->firmware, v, true,
                   left >= SERIAL_SKIP_MIN ? DATECODE_SKIP : 0);
    }
    if (const char* v = pjl_value(r, "CONTROLLER FIRMWARE VERSION"))
        copy_value(s->firmware, sizeof s->firmware, v, false);
    if (const char* v = pjl_value(r, "ENGINE FIRMWARE VERSION"))
        copy_value(s->engine, sizeof s->engine, v, false);
    if (!s->in_trays) s->in_trays = table_after(r, "IN TRAYS ", true, &s->in_tray_count);
    if (!s->out_trays) s->out_trays = table_after(r, "OUT TRAYS ", false, &s->out_tray_count);
    if (!s->papers) s->papers = table_after(r, "PAPERS ", false, &s->paper_count);
}

void read_tray_status(PJL_Parser* s, const char* r) {
    int32_t count = 0;
    char* table = table_after(r, "IN TRAY STATUS ", true, &count);
    if (!table) return;
    replace_text(&s->in_tray_status, table);
    s->in_tray_count = count;
    g_last_tray_answer = clock_ticks();
}

void read_variables(PJL_Parser* s, const char* r, size_t length) {
    replace_text(&s->variables, heap_copy(r, length));
    s->media_type_count = 0;
    const char* media = s->variables ? strstr(s->variables, "MEDIATYPE=") : nullptr;
    const char* bracket = media ? strchr(media, '[') : nullptr;
    int n = 0;
    if (bracket && sscanf(bracket, "[%d ", &n) == 1 && n > 0) s->media_type_count = n;
}

void read_mconfig(PJL_Parser* s, const char* r) {
    if (const char* v = pjl_value(r, "WASTE TONER LEVEL")) {
        if (starts_with(v, "FULL")) s->waste_toner = 100;
        if (starts_with(v, "NOTFULL")) s->waste_toner = 5;
    }
    if (const char* v = pjl_value(r, "BLACK TONER LEVEL")) {
        if (starts_with(v, "EMPTY"))
            s->black_toner = 0;
        else if (starts_with(v, "LOW"))
            s->black_toner = 5;
        else if (starts_with(v, "FULL"))
            s->black_toner = 100;
        else
            s->black_toner = number_at(v);
    }
    if (const char* v = pjl_value(r, "ENGINE VERSION"))
        copy_value(s->engine, sizeof s->engine, v, false);
}

// The panel text of a DISPLAY value: a quoted value runs to the next quote, else to CR or LF.
size_t display_value(const char* v, const char** start) {
    if (*v == '"') {
        *start = v + 1;
        const char* q = strchr(v + 1, '"');
        return q ? static_cast<size_t>(q - v - 1) : strcspn(v + 1, "\r\n");
    }
    *start = v;
    return strcspn(v, "\r\n");
}

void set_line(PjlDisplayLine* line, const char* text, size_t n) {
    if (n >= PJL_DISPLAY_SIZE) n = PJL_DISPLAY_SIZE - 1;
    memcpy(line->text, text, n);
    line->text[n] = '\0';
    line->length = static_cast<int32_t>(n);
}

// The value cut into as many pieces as the panel has lines (at most 2), one "/" between skipped.
void fill_display(PJL_Parser* s, PjlDisplayLine* lines, const char* text, size_t n) {
    int pieces = s->display_lines < 2 ? s->display_lines : 2;
    size_t width = static_cast<size_t>(s->display_chars);
    for (int i = 0; i < pieces && n > 0; ++i) {
        size_t take = n < width ? n : width;
        set_line(&lines[i], text, take);
        text += take;
        n -= take;
        if (n > 0 && *text == '/') {
            ++text;
            --n;
        }
    }
}

bool brand_sets_display(const PJL_Parser* s) {
    int brand = s->port ? s->port->brand : 0;
    return brand == 3 || brand == 2 || brand == 8;
}

void read_display(PJL_Parser* s, const char* v, bool second) {
    const char* text = nullptr;
    size_t n = display_value(v, &text);
    bool known = s->display_lines > 0 && s->display_chars > 0;
    if (second) {
        if (known) fill_display(s, s->display2, text, n);
        return;
    }
    if (!known) {
        if (!brand_sets_display(s)) return;
        s->display_lines = 1;
        set_line(&s->display[0], text, n);
        s->display_chars = s->display[0].length;
        return;
    }
    for (PjlDisplayLine* line : {&s->display[0], &s->display[1], &s->display2[0], &s->display2[1]})
        set_line(line, "", 0);
    fill_display(s, s->display, text, n);
}

// A key whose value starts too close to the end of the buffer: its rest is still to come.
bool value_cut_short(const PJL_Parser* s, const char* v) {
    size_t at = static_cast<size_t>(v - s->reply);
    if (at + KEY_TAIL_MIN <= static_cast<size_t>(s->reply_length)) return false;
    return true;
}

// False when the reply must wait for the next chunk.
bool read_device_status(PJL_Parser* s, const char* r) {
    static const struct {
        const char* key;
        int line;
    } kKeys[] = {{"CODE", 721}, {"CODE2", 736}, {"ONLINE", 751}};
    for (const auto& k : kKeys) {
        const char* v = pjl_value(r, k.key);
        if (v && value_cut_short(s, v)) {
            fprintf(stderr, "***** % 5d PJL_Parser::%s() ***** should not occur!\n", k.line,
                    "convert");
            return false;
        }
    }
    if (const char* v = pjl_value(r, "CODE")) {
        s->status_code = number_at(v);
        s->status_code2 = 0;
        if (const char* v2 = pjl_value(r, "CODE2")) s->status_code2 = number_at(v2);
    }
    const char* online = pjl_value(r, "ONLINE");
    s->online = !online || *online == 'T' ? 1 : 0;
    if (const char* v = pjl_value(r, "DISPLAY")) read_display(s, v, false);
    if (const char* v = pjl_value(r, "DISPLAY2")) read_display(s, v, true);
    return true;
}

enum class JobName { None, JobId, NoJobId, Other };

// The kind of the reply's job name; *id the job id of a "JoBiD: n" name (-1 when unreadable).
JobName job_name(const char* r, int64_t* id) {
    *id = -1;
    const char* v = pjl_value(r, "NAME");
    if (!v) return JobName::None;
    if (*v == '"') ++v;
    if (starts_with(v, NO_JOB_ID_NAME)) return JobName::NoJobId;
    if (!starts_with(v, JOB_ID_NAME)) return JobName::Other;
    const char* digits = v + strlen(JOB_ID_NAME);
    char* end = nullptr;
    long n = strtol(digits, &end, 10);
    if (end != digits && n >= 0 && n <= INT32_MAX) *id = n;
    return JobName::JobId;
}

bool has_line(const char* r, const char* word) {
    size_t n = strlen(word);
    for (const char* at = strstr(r, word); at; at = strstr(at + 1, word)) {
        bool starts = at == r || at[-1] == '\n';
        bool ends = at[n] == '\r' || at[n] == '\n' || at[n] == '\0' || at[n] == ' ';
        if (starts && ends) return true;
    }
    return false;
}

PrintJob* oldest_tracked_job(const PJL_Parser* s) {
    if (s->tracked_count == 0) return nullptr;
    return job_find(s->tracked[s->tracked_head]);
}

void job_started(PJL_Parser* s, int64_t id) {
    if (id < 0 || s->tracked_count >= PJL_JOB_SLOTS) return;
    if (!job_find(static_cast<uint32_t>(id))) return;
    s->tracked[(s->tracked_head + s->tracked_count) % PJL_JOB_SLOTS] = static_cast<uint32_t>(id);
    s->tracked_count += 1;
}

int32_t max3(int32_t a, int32_t b, int32_t c) {
    int32_t m = a > b ? a : b;
    return m > c ? m : c;
}

void job_ended(PJL_Parser* s, const char* r, JobName name) {
    int32_t pages = 0;
    if (const char* v = pjl_value(r, "PAGES")) pages = number_at(v);
    if (pages < 0) pages = 0;
    if (name == JobName::Other) return;
    if (name == JobName::JobId) {
        if (s->tracked_count == 0) return;
        PrintJob* job = oldest_tracked_job(s);
        s->tracked_head = (s->tracked_head + 1) % PJL_JOB_SLOTS;
        s->tracked_count -= 1;
        int32_t total = max3(s->tracked_job_pages, pages, job ? job->pages : 0);
        if (job) job->pages = total;
        s->page_counter = pjl_sat_add(s->page_counter, total);
        s->tracked_job_pages = 0;
        return;
    }
    if (name == JobName::NoJobId) {
        if (pages > s->untracked_pages) s->untracked_pages = pages;
        s->page_counter = pjl_sat_add(s->page_counter, s->untracked_pages);
        s->untracked_pages = 0;
        return;
    }
    if (s->tracked_count > 0) {
        s->tracked_job_pages = pjl_sat_add(s->tracked_job_pages, pages);
        if (PrintJob* job = oldest_tracked_job(s)) job->pages = s->tracked_job_pages;
    } else if (pages != 0) {
        s->page_counter = pjl_sat_add(s->page_counter, pages);
        s->untracked_pages = pjl_sat_add(
            s->untracked_pages, -(pages > s->untracked_pages ? pages : s->untracked_pages));
    }
}

void read_job(PJL_Parser* s, const char* r) {
    int64_t id = -1;
    JobName name = job_name(r, &id);
    if (has_line(r, "START")) {
        if (name == JobName::JobId) job_started(s, id);
        return;
    }
    if (has_line(r, "END")) job_ended(s, r, name);
}

void read_page(PJL_Parser* s, const char* r) {
    int32_t page = number_at(after_first_line(r));
    if (s->tracked_count == 0) {
        s->untracked_pages = page;
        return;
    }
    if (PrintJob* job = oldest_tracked_job(s)) job->pages = pjl_sat_add(s->tracked_job_pages, page);
}

// One reply (NUL-terminated at its form feed); false when it must wait for more bytes.
bool interpret(PJL_Parser* s, const char* r, size_t length) {
    if (starts_with(r, "@PJL INFO CONFIG")) {
        read_config(s, r);
    } else if (starts_with(r, "@PJL INFO MINTRAYSTATUS")) {
        read_tray_status(s, r);
    } else if (starts_with(r, "@PJL INFO VARIABLES")) {
        read_variables(s, r, length);
    } else if (starts_with(r, "@PJL INFO MVARIABLES")) {
        replace_text(&s->mvariables, heap_copy(r, length));
    } else if (starts_with(r, "@PJL INFO MCONFIG")) {
        read_mconfig(s, r);
    } else if (starts_with(r, "@PJL USTATUS DEVICE") || starts_with(r, "@PJL INFO STATUS")) {
        return read_device_status(s, r);
    } else if (starts_with(r, "@PJL USTATUS PAGE")) {
        read_page(s, r);
    } else if (starts_with(r, "@PJL USTATUS JOB")) {
        read_job(s, r);
    } else if (starts_with(r, "@PJL INFO PAGECOUNT")) {
        const char* v = pjl_value(after_first_line(r), "PAGECOUNT");
        s->page_counter = number_at(v ? v : after_first_line(r));
    } else if (starts_with(r, "@PJL DINQUIRE MASSETNUM")) {
        copy_value(s->asset, sizeof s->asset, after_first_line(r), false);
    } else if (starts_with(r, "@PJL INQUIRE MTONERCAPACITY")) {
        int32_t capacity = number_at(after_first_line(r));
        if (capacity > INT32_MAX / 100) capacity = INT32_MAX / 100;
        if (capacity < 0) capacity = 0;
        s->toner_capacity = capacity * 100;
    }
    return true;
}

void cut_front(PJL_Parser* s, size_t n) {
    size_t rest = static_cast<size_t>(s->reply_length) - n;
    memmove(s->reply, s->reply + n, rest);
    s->reply_length = static_cast<int32_t>(rest);
    s->reply[rest] = '\0';
}

// Interprets every complete reply in the buffer; false when one waits for more bytes.
bool take_replies(PJL_Parser* s) {
    for (;;) {
        auto* ff =
            static_cast<char*>(memchr(s->reply, FORM_FEED, static_cast<size_t>(s->reply_length)));
        if (!ff) return true;
        *ff = '\0';
        bool done = interpret(s, s->reply, static_cast<size_t>(ff - s->reply));
        *ff = FORM_FEED;
        if (!done) return false;
        cut_front(s, static_cast<size_t>(ff - s->reply) + 1);
    }
}

void append(PJL_Parser* s, const uint8_t* data, size_t n) {
    size_t room = PJL_REPLY_MAX - static_cast<size_t>(s->reply_length);
    if (n > room) n = room;
    memcpy(s->reply + s->reply_length, data, n);
    s->reply_length += static_cast<int32_t>(n);
    s->reply[s->reply_length] = '\0';
}

uint16_t status_word_of(const PJL_Parser* s) {
    uint16_t word = s->online ? 0 : 0x80;
    return static_cast<uint16_t>(word | pjl_code_bits(s->status_code) |
                                 pjl_code_bits(s->status_code2));
}

} // namespace

Ticks pjl_last_tray_answer() {
    return g_last_tray_answer;
}

const char* pjl_value(const char* text, const char* key) {
    if (!text) return nullptr;
    size_t n = strlen(key);
    for (const char* at = strstr(text, key); at; at = strstr(at + 1, key)) {
        const char* line = at;
        while (line > text && (line[-1] == ' ' || line[-1] == '\t'))
            --line;
        if (line != text && line[-1] != '\n') continue;
        const char* v = at + n;
        while (*v == ' ')
            ++v;
        if (*v != '=') continue;
        ++v;
        while (*v == ' ')
            ++v;
        return v;
    }
    return nullptr;
}

uint16_t pjl_code_bits(int32_t code) {
    uint16_t bits = 0;
    switch (code) {
    case 10002:
        bits = 0x80;
        break;
    case 10003:
    case 10036:
        bits = 0x40;
        break;
    case 10006:
    case 40038:
        bits = 0x4;
        break;
    case 16012:
        bits = 0x2;
        break;
    case 40010:
    case 40024:
    case 40046:
    case 40047:
        bits = 0x20;
        break;
    case 40021:
        bits = 0x8;
        break;
    case 40022:
        bits = 0x1;
        break;
    default:
        break;
    }
    if (code >= 40001 && code <= 40999) bits |= 0x4000;
    if (code >= 41000 && code <= 41999) bits |= 0x1000 | 0x2;
    if ((code >= 42000 && code <= 42999) || (code >= 44000 && code <= 44999)) bits |= 0x1;
    return bits;
}

void pjl_receive(PJL_Parser* s, const uint8_t* data, size_t length) {
    while (length > 0) {
        if (!s->collecting) {
            if (data[0] == FORM_FEED) {
                ++data;
                --length;
            }
            if (length < 4 || memcmp(data, "@PJL", 4) != 0) break;
            s->collecting = 1;
        }
        size_t room = PJL_REPLY_MAX - static_cast<size_t>(s->reply_length);
        size_t take = length < room ? length : room;
        append(s, data, take);
        data += take;
        length -= take;
        bool settled = take_replies(s);
        if (length == 0 || s->reply_length < static_cast<int32_t>(PJL_REPLY_MAX)) {
            if (s->reply_length == 0) s->collecting = 0;
            continue;
        }
        // A full buffer without a complete reply: the reply is cut here and ends at the next
        // form feed; without one in this chunk the rest of the chunk is dropped.
        const void* ff = memchr(data, FORM_FEED, length);
        if (!ff) break;
        s->reply[PJL_REPLY_MAX - 1] = FORM_FEED;
        if (!take_replies(s) || !settled) s->reply_length = 0; // a cut reply never waits
        size_t skip = static_cast<size_t>(static_cast<const uint8_t*>(ff) - data) + 1;
        data += skip;
        length -= skip;
        if (s->reply_length == 0) s->collecting = 0;
    }
    if (s->reply_length == 0) s->collecting = 0;
    s->status_word = status_word_of(s);
}
