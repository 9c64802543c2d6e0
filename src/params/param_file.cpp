// The parameter file "/etc/params.dat": load, apply and params_set with compaction.
#include "params/param_internal.h"
#include "storage/partition.h"
#include "base/ipv4_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/random.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace {

constexpr int kParamsOpenFlags = PARTITION_PARAMS | PARTITION_WRITE;
const char* const kParamsFile = "/etc/params.dat";

struct Record {
    size_t offset;
    const char* name;
    const char* value;
    size_t length; // bytes of name, NUL, value, NUL
};

std::vector<Record> file_records(const uint8_t* image) {
    std::vector<Record> out;
    size_t end = param_records_end(image, PARAMS_FILE_SIZE);
    size_t pos = 0;
    while (pos < end) {
        const char* name = reinterpret_cast<const char*>(image + pos);
        const char* value = name + strlen(name) + 1;
        size_t len = strlen(name) + 1 + strlen(value) + 1;
        out.push_back({pos, name, value, len});
        pos += len;
    }
    return out;
}

bool tail_is_free(const uint8_t* image, size_t from) {
    for (size_t i = from; i < PARAMS_FILE_SIZE; ++i)
        if (image[i] != 0xFF) return false;
    return true;
}

// The mail signature's escapes: backslash n/N a line feed, r/R a carriage return.
std::string unescape_signature(const char* value) {
    std::string out;
    for (const char* p = value; *p; ++p) {
        if (p[0] == '\\' && (p[1] == 'n' || p[1] == 'N')) {
            out.push_back('\n');
            ++p;
        } else if (p[0] == '\\' && (p[1] == 'r' || p[1] == 'R')) {
            out.push_back('\r');
            ++p;
        } else {
            out.push_back(*p);
        }
    }
    return out;
}

// A CR before an LF counts as the LF alone.
std::string without_cr_before_lf(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p)
        if (!(p[0] == '\r' && p[1] == '\n')) out.push_back(*p);
    return out;
}

const char* current_signature() {
    const char* s = param_signature_override();
    return s ? s : (g_params.nf_smtp_sign ? g_params.nf_smtp_sign : "");
}

bool is_signature(const ParamEntry* row) {
    return strcmp(row->name, "nf_smtp_sign") == 0;
}

// Parses a value as stored into the field. The signature is checked as written, with its
// escapes; the field holds the line ends they stand for.
int parse_stored(const ParamEntry* row, void* field, const char* value) {
    if (params_parse(row, field, value) != 0) return -1;
    if (is_signature(row))
        param_text_set(static_cast<char**>(field), unescape_signature(value).c_str());
    return 0;
}

int apply_record(const char* name, const char* value, bool applied_only) {
    void* field = nullptr;
    const ParamEntry* row = params_find(name, &field);
    if (!row) return -1;
    if (applied_only && !(row->type == PT_TEXT && (row->flags & PF_APPLY))) return 0;
    return parse_stored(row, field, value);
}

// Rewrites the file with each name once (its latest value), newest first, rest 0xFF.
// Returns the reopened handle, or -1.
int compact(int fd) {
    const uint8_t* old = partition_data();
    std::vector<uint8_t> fresh(PARAMS_FILE_SIZE, 0xFF);
    std::vector<Record> records = file_records(old);
    std::unordered_set<std::string> seen;
    size_t pos = 0;
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if (!seen.insert(it->name).second) continue;
        memcpy(fresh.data() + pos, old + it->offset, it->length);
        pos += it->length;
    }
    params_apply_file(fresh.data(), true);
    partition_seek(fd, 0, PARTITION_SEEK_SET);
    intptr_t written = partition_write(fd, fresh.data(), fresh.size(), 0);
    partition_close(fd);
    if (written != static_cast<intptr_t>(fresh.size())) return -1;
    fd = partition_open(kParamsOpenFlags);
    if (fd < 0) return -1;
    partition_seek(fd, 0, PARTITION_SEEK_END);
    params_apply_file(partition_data(), true);
    return fd;
}

// Whether the file's records say `name` already holds `value`: 1 equal, 0 differs, -1 none.
int recorded_equal(const uint8_t* image, const char* name, const char* value) {
    int result = -1;
    for (const Record& r : file_records(image))
        if (strcmp(r.name, name) == 0) result = strcmp(r.value, value) == 0 ? 1 : 0;
    return result;
}

// Parses value into a scratch copy of the field; the live record stays as it is.
struct Scratch {
    alignas(8) uint8_t bytes[8] = {};
    char* text = nullptr;
    ~Scratch() { free(text); }
    void* field(const ParamEntry* row) {
        return row->type == PT_TEXT ? static_cast<void*>(&text) : static_cast<void*>(bytes);
    }
};

void mail_server_fallbacks() {
    ParamRecord& p = g_params;
    if (!host_entry_valid(p.nf_smtp_srv) && host_entry_valid(p.nf_pop3_srv))
        param_text_set(&p.nf_smtp_srv, p.nf_pop3_srv);
    if (!*p.nf_smtp_sndr && *p.nf_pop3_user) param_text_set(&p.nf_smtp_sndr, p.nf_pop3_user);
    if (!*p.nf_pop3_srv && *p.nf_smtp_srv) param_text_set(&p.nf_pop3_srv, p.nf_smtp_srv);
    if (!*p.nf_pop3_user && *p.nf_smtp_sndr) param_text_set(&p.nf_pop3_user, p.nf_smtp_sndr);
}

// The last record of `name` in the image, or null.
const Record* last_record(const std::vector<Record>& records, const char* name) {
    const Record* found = nullptr;
    for (const Record& r : records)
        if (strcmp(r.name, name) == 0) found = &r;
    return found;
}

// Whether the image's own password record was read and is in force.
bool password_from_file(const uint8_t* image) {
    std::vector<Record> records = file_records(image);
    const Record* r = last_record(records, "passwd");
    return r && g_params.passwd && strcmp(g_params.passwd, r->value) == 0;
}

// A stored file that cannot be trusted never leaves the device without a password: when its
// password record could not be read, an unguessable one locks the device until a factory
// reset (which writes a clean file).
void lock_password() {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    uint8_t random[15];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        // No kernel randomness (a very old kernel): the clock and the process id seed it, so
        // the lock is still neither empty nor a fixed text. It is never shown or stored.
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        uint64_t x = static_cast<uint64_t>(t.tv_nsec) ^ (static_cast<uint64_t>(t.tv_sec) << 32) ^
                     static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull;
        for (uint8_t& b : random) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            b = static_cast<uint8_t>(x);
        }
    }
    char text[sizeof random + 1];
    for (size_t i = 0; i < sizeof random; ++i)
        text[i] = kAlphabet[random[i] % (sizeof kAlphabet - 1)];
    text[sizeof random] = '\0';
    param_text_set(&g_params.passwd, text);
    fprintf(stderr,
            "params_load: no password record could be read from %s: the device "
            "password is locked until a factory reset\n",
            kParamsFile);
}

// Applies a stored image; `damaged` says the file itself was found cut or unreadable in part.
void apply_stored_image(const uint8_t* image, bool damaged) {
    int ignored = params_apply_file(image, false);
    size_t end = param_records_end(image, PARAMS_FILE_SIZE);
    if (ignored > 0)
        fprintf(stderr, "params_load: %d records of %s ignored\n", ignored, kParamsFile);
    if (!tail_is_free(image, end)) {
        fprintf(stderr, "params_load: %zu bytes after the last record of %s ignored\n",
                PARAMS_FILE_SIZE - end, kParamsFile);
        damaged = true;
    }
    if (damaged && !password_from_file(image)) lock_password();
}

// A file that could not be opened for writing is read as it is.
void load_read_only(int open_error) {
    std::vector<uint8_t> image(PARAMS_FILE_SIZE);
    long got = param_file_read_only(image.data());
    if (got < 0) {
        fprintf(stderr, "params_load: %s cannot be read (%s), defaults kept\n", kParamsFile,
                strerror(errno));
        lock_password();
        return;
    }
    fprintf(stderr,
            "params_load: %s cannot be opened for writing (%s): its records are used, "
            "changes are not stored\n",
            kParamsFile, strerror(open_error));
    apply_stored_image(image.data(), static_cast<size_t>(got) < PARAMS_FILE_SIZE);
}

// The records of "/etc/params.dat": whatever of them is intact is used, and the message says
// what was wrong with the file.
void load_stored_values() {
    int fd = partition_open(kParamsOpenFlags);
    const ParamFileStatus& st = partition_params_status();
    if (fd < 0) {
        if (partition_mode() != 0) {
            fprintf(stderr, "params_load: %s is held, defaults kept\n", kParamsFile);
        } else if (st.created) {
            // Nothing was stored yet: the defaults are the configuration.
            fprintf(stderr, "params_load: %s cannot be created (%s), defaults kept\n", kParamsFile,
                    strerror(st.open_error));
        } else {
            load_read_only(st.open_error);
        }
        return;
    }
    bool short_file = !st.created && st.size < PARAMS_FILE_SIZE;
    if (short_file && st.fill_error)
        fprintf(stderr,
                "params_load: %s holds %zu of %zu bytes and cannot be filled (%s): the records "
                "in it are used\n",
                kParamsFile, st.size, PARAMS_FILE_SIZE, strerror(st.fill_error));
    else if (short_file)
        fprintf(stderr, "params_load: %s held %zu of %zu bytes, the rest is filled as free\n",
                kParamsFile, st.size, PARAMS_FILE_SIZE);
    apply_stored_image(partition_data(), short_file);
    partition_close(fd);
}

} // namespace

int params_apply_file(const uint8_t* image, bool applied_only) {
    int ignored = 0;
    for (const Record& r : file_records(image))
        if (apply_record(r.name, r.value, applied_only) != 0) ++ignored;
    return ignored;
}

void params_load() {
    params_defaults();
    params_apply_product_rules();
    load_stored_values();
    mail_server_fallbacks();
    for (PpParams& pp : g_params.pp)
        if (pp.port_mode == 2) pp.port_mode = 0;
    event_fire(g_param_ip_addr_changed, 0);
}

bool params_accepts(const char* name, const char* value) {
    void* live = nullptr;
    const ParamEntry* row = name && value ? params_lookup(name, &live) : nullptr;
    if (!row) return false;
    Scratch scratch;
    if (row->type != PT_TEXT) memcpy(scratch.bytes, live, param_value_size(row));
    return param_parse_value(row, scratch.field(row), value) == 0;
}

namespace {

// A record params_set_all is to write: its row, live field and value as stored.
struct PendingRecord {
    const ParamEntry* row;
    void* live;
    const char* name;
    std::string value;
};

// Checks one row for params_set_all against the open file: 0 to write (in `out`), 1 unchanged,
// -3 unknown name or refused value.
int check_record(const ParamWrite& w, PendingRecord* out) {
    void* live = nullptr;
    const ParamEntry* row = params_find(w.name, &live);
    if (!row) return -3;
    char address[IPV4_PREFIX_TEXT_SIZE];
    const char* value = param_stored_text(row, w.value, address);
    Scratch scratch;
    if (row->type != PT_TEXT) memcpy(scratch.bytes, live, param_value_size(row));
    if (params_parse(row, scratch.field(row), value) != 0) return -3;
    int recorded = recorded_equal(partition_data(), w.name, value);
    bool unchanged = recorded == 1 || (recorded < 0 && !w.force &&
                                       param_values_equal(row, scratch.field(row), live));
    if (unchanged) return 1;
    *out = {row, live, w.name, value};
    return 0;
}

// The signature the device has already (its escapes and line ends aside) is not stored again.
bool signature_kept(const PendingRecord& r) {
    return is_signature(r.row) &&
           without_cr_before_lf(unescape_signature(r.value.c_str()).c_str()) ==
               without_cr_before_lf(current_signature());
}

// Takes the stored value as live for a row with the apply flag, and tells who listens.
void applied(const PendingRecord& r) {
    if (r.row->flags & PF_APPLY) {
        parse_stored(r.row, r.live, r.value.c_str());
        ParamApplied applied_row{r.name, nullptr};
        if (r.row->type == PT_TEXT) applied_row.text = *static_cast<char**>(r.live);
        event_fire(g_param_applied, reinterpret_cast<intptr_t>(&applied_row));
    }
    if (strcmp(r.name, "ip_addr") == 0) event_fire(g_param_ip_addr_changed, 0);
}

} // namespace

int params_set(const char* name, const char* value, int force) {
    const ParamWrite one{name, value, force};
    return params_set_all(&one, 1);
}

int params_set_all(const ParamWrite* writes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!writes[i].name || !writes[i].value) return -3;
    int fd = partition_open(kParamsOpenFlags);
    if (fd < 0) return -1;
    std::vector<PendingRecord> pending;
    for (size_t i = 0; i < count; ++i) {
        PendingRecord r;
        int checked = check_record(writes[i], &r);
        if (checked < 0) {
            partition_close(fd);
            return -3;
        }
        if (checked == 0) pending.push_back(std::move(r));
    }
    if (pending.empty()) {
        partition_close(fd);
        return -3;
    }

    size_t need = 0;
    for (const PendingRecord& r : pending)
        need += strlen(r.name) + 1 + r.value.size() + 1;
    size_t used = param_records_end(partition_data(), PARAMS_FILE_SIZE);
    if (need + 1 >= PARAMS_FILE_SIZE - used) {
        fd = compact(fd);
        if (fd < 0) return -1;
        used = param_records_end(partition_data(), PARAMS_FILE_SIZE);
        if (need + 1 >= PARAMS_FILE_SIZE - used) {
            fprintf(stderr, "FATAL ERROR ParamPartition (free:%d need:%d) exceedet!!\n",
                    static_cast<int>(PARAMS_FILE_SIZE - used), static_cast<int>(need));
            partition_close(fd);
            return -1;
        }
    }

    std::vector<uint8_t> out;
    for (auto it = pending.begin(); it != pending.end();) {
        if (signature_kept(*it)) {
            it = pending.erase(it);
            continue;
        }
        out.insert(out.end(), it->name, it->name + strlen(it->name) + 1);
        out.insert(out.end(), it->value.c_str(), it->value.c_str() + it->value.size() + 1);
        ++it;
    }
    if (pending.empty()) {
        partition_close(fd);
        return 0;
    }
    // The records in one write; a damaged tail (a cut-off record, stray bytes) is wiped with 0xFF.
    if (!tail_is_free(partition_data(), used)) out.resize(PARAMS_FILE_SIZE - used, 0xFF);
    partition_seek(fd, 0, PARTITION_SEEK_END);
    if (partition_write(fd, out.data(), out.size(), 0) != static_cast<intptr_t>(out.size())) {
        partition_close(fd);
        return -1;
    }
    for (const PendingRecord& r : pending)
        applied(r);
    partition_close(fd);
    return 0;
}

int params_store_ip_addr(const uint8_t addr[4], int set_by) {
    char text[IPV4_TEXT_SIZE];
    ipv4_format(addr, text, 0);
    if (params_set("ip_addr", text, 1) == -1) return -1;
    memcpy(g_params.ip_addr, addr, 4);
    snprintf(text, sizeof text, "%d", set_by);
    if (params_set("ip_set_by", text, 1) == -1) return -1;
    g_params.ip_set_by = static_cast<uint16_t>(set_by);
    return 0;
}

int params_store_sys_name(const char* name) {
    return params_set("sys_name", name, 0);
}

void params_use_ipv4(Ipv4Field field, const uint8_t value[4]) {
    uint8_t* live = field == Ipv4Field::Address ? g_params.ip_addr
                    : field == Ipv4Field::Mask  ? g_params.ip_mask
                                                : g_params.ip_gate;
    memmove(live, value, 4); // the caller may pass the live field itself
}

void params_use_ip_set_by(int set_by) {
    g_params.ip_set_by = static_cast<uint16_t>(set_by);
}

const char* params_sys_name() {
    return g_params.sys_name ? g_params.sys_name : "";
}

bool params_ip_addr_is_zero() {
    const uint8_t* a = g_params.ip_addr;
    return (a[0] | a[1] | a[2] | a[3]) == 0;
}
