// The page table: names and ids of every page, their access levels, the hashed lookup and
// the generator registry.
#include "web/page_table.h"

#include <cstdio>
#include <strings.h>

#include "codecs/http_names.h"

namespace {

// Maps page paths to ids, and ids to names, access levels and generators. page_table_init must run
// before requests are served: it links the fixed rows into hash chains, which page_lookup walks,
// and fills the levels. Until then lookups find nothing and every level reads 0. Generators live
// in an array of their own that the init leaves alone, so they can be registered before or after
// it.
struct PageRow {
    // Null ends the loop in page_table_init, so a row in the middle must not have it.
    const char* name;
    // Must equal the row's position, because page_name indexes PAGE_ROWS by id while
    // page_table_init files the row under this number.
    int id;
};

// Row 149 only ends the table.
const PageRow PAGE_ROWS[] = {
    {"index.html", 0},
    {"", 1},
    {"links.html", 2},
    {"home.html", 3},
    {"", 4},
    {"logo1.png", 5},
    {"logo2.png", 6},
    {"logo3.png", 7},
    {"logo4.png", 8},
    {"favicon.ico", 9},
    {"wlan000.png", 10},
    {"wlan020.png", 11},
    {"wlan040.png", 12},
    {"wlan060.png", 13},
    {"wlan080.png", 14},
    {"wlan100.png", 15},
    {"hlvwlan.png", 16},
    {"hlvlan.png", 17},
    {"wlan.png", 18},
    {"lan.png", 19},
    {"flags.png", 20},
    {"manuals.html", 21},
    {"opensrc.html", 22},
    {"copyright.html", 23},
    {"status/general.html", 24},
    {"status/wavelan.html", 25},
    {"status/pport.html", 26},
    {"status/bonjour.html", 27},
    {"status/mail.html", 28},
    {"status/jobs.html", 29},
    {"status/ipv6.html", 30},
    {"config/general.html", 31},
    {"config/wavlan.html", 32},
    {"config/root_cert.html", 33},
    {"config/root_cert_protect.html", 34},
    {"config/pprinter.html", 35},
    {"config/tcp.html", 36},
    {"config/ipv6.html", 37},
    {"status/ipsec.html", 38},
    {"config/ipsec.html", 39},
    {"config/ipsec_rules.html", 40},
    {"config/iaddr_tmpl.html", 41},
    {"config/iserv_tmpl.html", 42},
    {"config/iserv_tmpl1.html", 43},
    {"config/iserv_tmpl2.html", 44},
    {"config/iserv_tmpl3.html", 45},
    {"config/iserv_tmpl4.html", 46},
    {"config/ipsec_tmpl.html", 47},
    {"config/ipsec_tmpl1.html", 48},
    {"config/ipsec_tmpl2.html", 49},
    {"config/ipsec_tmpl3.html", 50},
    {"config/ipsec_tmpl4.html", 51},
    {"config/ipsec_ike.html", 52},
    {"config/ipsec_ike1.html", 53},
    {"config/ipsec_ike2.html", 54},
    {"config/ipsec_ike3.html", 55},
    {"config/ipsec_ike4.html", 56},
    {"config/ipsec_files.html", 57},
    {"cgibin/ipsec_files", 58},
    {"config/dns.html", 59},
    {"config/mail.html", 60},
    {"config/ntp.html", 61},
    {"config/notify.html", 62},
    {"config/bonjour.html", 63},
    {"config/mailnf.html", 64},
    {"config/mailnf1.html", 65},
    {"config/mailnf2.html", 66},
    {"config/mailnf3.html", 67},
    {"config/mailnf4.html", 68},
    {"config/mailnf5.html", 69},
    {"config/snmp.html", 70},
    {"config/snmp1.html", 71},
    {"config/snmp2.html", 72},
    {"config/snmp3.html", 73},
    {"config/snmp4.html", 74},
    {"config/snmp5.html", 75},
    {"config/protection.html", 76},
    {"config/authenticate.html", 77},
    {"config/lprinter.html", 78},
    {"config/lprinter1.html", 79},
    {"config/lprinter2.html", 80},
    {"config/lprinter3.html", 81},
    {"config/lprinter4.html", 82},
    {"config/lprinter5.html", 83},
    {"config/lprinter6.html", 84},
    {"config/lprinter7.html", 85},
    {"config/lprinter8.html", 86},
    {"config/thinprint.html", 87},
    {"config/certs.html", 88},
    {"config/lrs.html", 89},
    {"config/cert.html", 90},
    {"config/cert_protect.html", 91},
    {"action/restart.html", 92},
    {"action/default.html", 93},
    {"action/update.html", 94},
    {"action/update1.html", 95},
    {"action/update2.html", 96},
    {"action/print_file.html", 97},
    {"action/load_params.html", 98},
    {"cgibin/restart", 99},
    {"cgibin/pop3now", 100},
    {"cgibin/clrhistory", 101},
    {"cgibin/default", 102},
    {"cgibin/update", 103},
    {"cgibin/print_file", 104},
    {"cgibin/load_params", 105},
    {"cgibin/configure", 106},
    {"cgibin/scanwifi", 107},
    {"licenses/gplv2.txt", 108},
    {"licenses/lgplv21.txt", 109},
    {"licenses/openSSLtoolkit.txt", 110},
    {"licenses/wpasupplicant.txt", 111},
    {"info", 112},
    {"info/tasks.html", 113},
    {"info/memory.html", 114},
    {"info/prodparams.html", 115},
    {"info/params.html", 116},
    {"info/nat.html", 117},
    {"info/net.html", 118},
    {"info/rawparams.html", 119},
    {"info/tcp.html", 120},
    {"info/dns.html", 121},
    {"info/rip.html", 122},
    {"info/lpd.html", 123},
    {"info/printer.html", 124},
    {"info/netbios.html", 125},
    {"info/discover.html", 126},
    {"info/inetd.html", 127},
    {"info/jobs.html", 128},
    {"info/dir", 129},
    {"info/file", 130},
    {"printer/lp1", 131},
    {"printer/lp2", 132},
    {"printer/lp3", 133},
    {"printer/lp4", 134},
    {"printer/lp5", 135},
    {"printer/lp6", 136},
    {"printer/lp7", 137},
    {"printer/lp8", 138},
    {"ipp/lp1", 139},
    {"ipp/lp2", 140},
    {"ipp/lp3", 141},
    {"ipp/lp4", 142},
    {"ipp/lp5", 143},
    {"ipp/lp6", 144},
    {"ipp/lp7", 145},
    {"ipp/lp8", 146},
    {"ipp/print", 147},
    {"unknown page", 148},
    {nullptr, 149},
};

// Twice PAGE_COUNT (2 * 149), which keeps the chains short.
constexpr int PAGE_BUCKETS = 298;

// One link of a hash chain, stored at the index of its page id.
struct PageRecord {
    const char* name = nullptr;
    // Compared before the name, so that most mismatches in a chain cost no string comparison.
    int32_t length = 0;
    // Id of the next page in the same bucket; -1 ends the chain.
    int32_t next = -1;
};

PageRecord records[PAGE_COUNT];
// Id of the first page in each chain, -1 for an empty bucket.
int32_t buckets[PAGE_BUCKETS];
uint8_t levels[PAGE_COUNT];
// Null means that nobody has registered the page.
PageGenerator generators[PAGE_COUNT];

// info/dir (129) and info/file (130) show device files and cgibin/ipsec_files (58) changes
// key files: they ask for the password whenever one is set.
constexpr int LEVEL2_PAGES[] = {34, 58, 91, 99, 102, 103, 105, 106, 107, 129, 130};

// A page named in neither test gets level 1, so a new row asks for the password under access
// control unless it is added to a list. For example 23 gives 0, 24 gives 1 and 99 gives 2.
int level_of(int id) {
    for (int p : LEVEL2_PAGES)
        if (p == id) return 2;
    // cgibin/pop3now answers with the mail settings page: it has that page's level (1).
    if ((id >= 0 && id <= 3) || (id >= 5 && id <= 20) || id == 23 ||
        (id >= PAGE_PRINTER_FIRST && id <= PAGE_NOT_FOUND))
        return 0;
    return 1;
}

} // namespace

void page_table_init() {
    // 0 is a valid id, so the zeroed array would make each bucket start at index.html.
    for (int32_t& b : buckets)
        b = -1;
    for (const PageRow* row = PAGE_ROWS; row->name; ++row) {
        if (row->id >= PAGE_COUNT) continue;
        PageRecord& r = records[row->id];
        int32_t length = 0;
        int32_t bucket = str_hash_nocase(row->name, &length) % PAGE_BUCKETS;
        r.name = row->name;
        r.length = length;
        // The old head is saved before the bucket is overwritten; in the other order the record
        // would point to itself and page_lookup could loop forever. New rows go in front, so of
        // two rows with the same name the later one is found.
        r.next = buckets[bucket];
        buckets[bucket] = row->id;
    }
    for (int id = 0; id < PAGE_COUNT; ++id)
        levels[id] = static_cast<uint8_t>(level_of(id));
}

const char* page_name(int page_id) {
    // An id out of range gives an empty name, which page_url turns into a plain "/".
    if (page_id < 0 || page_id >= PAGE_COUNT) return "";
    return PAGE_ROWS[page_id].name;
}

int page_access_level(int page_id) {
    if (page_id < 0 || page_id >= PAGE_COUNT) return 0;
    return levels[page_id];
}

// The path must look like a table name: no leading slash and no language suffix.
// "Status/General.html" gives 24, but "status/general_de.html" gives PAGE_NOT_FOUND.
int page_lookup(const char* path) {
    int32_t length = 0;
    // Uses the same hash and divisor as page_table_init; a change to one alone would send lookups
    // to the wrong chain.
    int32_t bucket = str_hash_nocase(path, &length) % PAGE_BUCKETS;
    for (int32_t id = buckets[bucket]; id >= 0; id = records[id].next) {
        const PageRecord& r = records[id];
        if (r.name && r.length == length && strcasecmp(r.name, path) == 0) return id;
    }
    return PAGE_NOT_FOUND;
}

// Checks the whole range before it writes anything. If page 40 belongs to another generator, a
// call for 38 to 57 stops there with 38 and 39 unchanged. A range with first_id above last_id
// registers nothing and returns true.
bool page_generator_register(int first_id, int last_id, PageGenerator generator) {
    for (int id = first_id; id <= last_id; ++id) {
        // The range tests come first, so the array is not read outside its bounds. Registering the
        // same generator again is accepted, but null is refused for a page that has one:
        // page_generators_clear is the way to remove it.
        if (id < 0 || id >= PAGE_COUNT || !generators[id] || generators[id] == generator) continue;
        fprintf(stderr, "page table: page %d has a generator, pages %d to %d refused\n", id,
                first_id, last_id);
        return false;
    }
    for (int id = first_id; id <= last_id; ++id)
        if (id >= 0 && id < PAGE_COUNT) generators[id] = generator;
    return true;
}

// Names, chains and levels stay, so page_lookup still works afterwards and pages can be registered
// anew.
void page_generators_clear() {
    for (PageGenerator& g : generators)
        g = nullptr;
}

PageGenerator page_generator(int page_id) {
    // Null covers both an id out of range and a page without a generator; callers must test for it
    // before the call.
    if (page_id < 0 || page_id >= PAGE_COUNT) return nullptr;
    return generators[page_id];
}
