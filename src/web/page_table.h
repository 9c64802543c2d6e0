// The page table of the web server: every page's name, id and access level, and the
// registry through which subsystems add the generators of their pages.
#pragma once
#include <cstdint>

struct HttpConnection;

// Page ids that code refers to by name; the full list is the table in page_table.cpp.
enum PageId : int {
    PAGE_INDEX = 0,
    PAGE_LINKS = 2,
    PAGE_HOME = 3,
    PAGE_EMPTY_NAME = 4,
    PAGE_LOGO1 = 5,
    PAGE_FAVICON = 9,
    PAGE_FLAGS = 20,
    PAGE_MANUALS = 21,
    PAGE_OPENSRC = 22,
    PAGE_COPYRIGHT = 23,
    PAGE_STATUS_GENERAL = 24,
    PAGE_STATUS_WAVELAN = 25,
    PAGE_STATUS_PPORT = 26,
    PAGE_STATUS_BONJOUR = 27,
    PAGE_STATUS_MAIL = 28,
    PAGE_STATUS_JOBS = 29,
    PAGE_STATUS_IPV6 = 30,
    PAGE_CONFIG_GENERAL = 31,
    PAGE_CONFIG_PPRINTER = 35,
    PAGE_CONFIG_TCP = 36,
    PAGE_CONFIG_IPV6 = 37,
    PAGE_IPSEC_FIRST = 38,
    PAGE_IPSEC_LAST = 57,
    PAGE_CGI_IPSEC_FILES = 58,
    PAGE_CONFIG_DNS = 59,
    PAGE_CONFIG_MAIL = 60,
    PAGE_CONFIG_NTP = 61,
    PAGE_CONFIG_NOTIFY = 62,
    PAGE_CONFIG_BONJOUR = 63,
    PAGE_CONFIG_MAILNF = 64, // config/mailnf.html .. config/mailnf5.html
    PAGE_CONFIG_SNMP = 70,   // config/snmp.html .. config/snmp5.html
    PAGE_PROTECTION = 76,
    PAGE_AUTHENTICATE = 77,
    PAGE_CONFIG_LPRINTER = 78, // config/lprinter.html, then lprinter1 .. lprinter8
    PAGE_LPRINTER1 = 79,
    PAGE_CONFIG_THINPRINT = 87,
    PAGE_CERTS = 88,
    PAGE_CONFIG_LRS = 89,
    PAGE_RESTART = 92,
    PAGE_DEFAULT = 93,
    PAGE_UPDATE = 94,
    PAGE_UPDATE1 = 95,
    PAGE_UPDATE2 = 96,
    PAGE_PRINT_FILE = 97,
    PAGE_LOAD_PARAMS = 98,
    PAGE_CGI_RESTART = 99,
    PAGE_CGI_POP3NOW = 100,
    PAGE_CGI_CLRHISTORY = 101,
    PAGE_CGI_DEFAULT = 102,
    PAGE_CGI_UPDATE = 103,
    PAGE_CGI_PRINT_FILE = 104,
    PAGE_CGI_LOAD_PARAMS = 105,
    PAGE_CGI_CONFIGURE = 106,
    PAGE_LICENSE_FIRST = 108,
    PAGE_LICENSE_LAST = 111,
    PAGE_INFO = 112,
    PAGE_INFO_TASKS = 113,
    PAGE_INFO_NAT = 117,
    PAGE_INFO_RAWPARAMS = 119,
    PAGE_INFO_DIR = 129,
    PAGE_INFO_FILE = 130,
    PAGE_PRINTER_FIRST = 131, // printer/lp1 .. printer/lp8
    PAGE_PRINTER_LAST = 138,
    PAGE_IPP_FIRST = 139, // ipp/lp1 .. ipp/lp8, ipp/print
    PAGE_IPP_LAST = 147,
    PAGE_NOT_FOUND = 148,
    PAGE_COUNT = 149, // ids 0 .. 148
};

// A page generator writes its whole response at connection.output and returns its length
// (0 when it sent its answer itself).
using PageGenerator = int (*)(HttpConnection& connection);

// Registers the names into the hash buckets and fills the access levels; once at web start.
void page_table_init();
// The page's name ("" for the two empty names and ids out of range).
const char* page_name(int page_id);
// 0 (anyone), 1 (password when access control is on) or 2 (password whenever one is set).
int page_access_level(int page_id);
// The id of a path (ignoring case), PAGE_NOT_FOUND when it is not in the table.
int page_lookup(const char* path);

// Registers the generator of pages first..last (inclusive); false (with a message, nothing
// registered) when one of them has another generator. Ids out of range are skipped.
bool page_generator_register(int first_id, int last_id, PageGenerator generator);
// Forgets every generator (tests).
void page_generators_clear();
// The registered generator, or null.
PageGenerator page_generator(int page_id);
