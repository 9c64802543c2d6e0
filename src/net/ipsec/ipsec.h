// IPsec in transport mode: the policy file "/var/setkey.conf" that the board's loader
// "/flash/setkey" puts into the kernel, the IKE daemon's "/var/racoon.conf" and "/etc/psk.txt",
// all written from the stored rules and templates (or linked to the uploaded files), task
// "ipsecd" that writes and loads them, and the flush at shutdown.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct ParamRecord;
struct ParamEntry;

constexpr int IPSEC_RULES = 4;
constexpr int IPSEC_ADDRESS_TEMPLATES = 8;
constexpr int IPSEC_TEMPLATES = 4;
constexpr int IPSECD_STACK = 512;
constexpr int32_t IPSECD_ADDRESS_WAIT = 500; // ticks before the files are written with DHCP/BOOTP
// The longest a loader run may take before it is killed.
constexpr int SETKEY_TIME_LIMIT_MS = 10000;

// ---- Tables ------------------------------------------------------------------------------
// One row of the service table: name, IP protocol (0 any), port (0 any; raw ports and the
// ThinPrint port are looked up when written).
struct IpsecService {
    const char* name;
    int protocol;
    int port;
};
constexpr int IPSEC_SERVICE_COUNT = 9;
extern const IpsecService IPSEC_SERVICES[IPSEC_SERVICE_COUNT];
extern const char* const IPSEC_PH1_ENCRYPTION[3]; // "des", "3des", "aes"
extern const char* const IPSEC_PH1_HASH[2];       // "md5", "sha1"
extern const char* const IPSEC_DH_GROUPS[9];      // index 1..8: "modp768" .. "modp8192"
extern const char* const IPSEC_MULTICAST_GROUPS[8];

// ---- Value checks ------------------------------------------------------------------------
// Whether a value may be stored into an IPsec text row (prefix "iaddr_tmpl", element
// "_ip_remote", ...): addresses and prefixes, lifetimes, algorithm and service lists from
// their tables, names and keys without a character that would end a statement or a line.
// Rows of other prefixes are always accepted.
bool ipsec_value_valid(const char* prefix, const char* element, const char* text);
// The same for a full parameter name ("iaddr_tmpl3_ip_remote"); names that are no IPsec
// text row are accepted.
bool ipsec_field_valid(const char* name, const char* text);
// The parameter store's check of IPsec rows (registered with the store).
bool ipsec_row_accepts(const ParamEntry* row, const char* text);
// Whether a name is one of the IPsec parameters or template fields.
bool ipsec_field_name(const char* name);
// "a.b.c.d" or "a.b.c.d/len" (len 0..32); the prefix length or 32 in *prefix.
bool ipsec_ipv4_remote_valid(const char* text, int* prefix);
// An IPv6 address with an optional "/len" (0..128).
bool ipsec_ipv6_valid(const char* text, int* prefix);

// ---- Files -------------------------------------------------------------------------------
// A rule takes part when it is enabled with address and service templates, and with an IPsec
// template when its action is 2.
bool ipsec_rule_complete(const ParamRecord& p, int rule);
// The text of "/var/setkey.conf" for the record; local is the device's IPv4 address text.
std::string setkey_conf_text(const ParamRecord& p, const char* local, const char* path);
// The texts of "/var/racoon.conf" and "/etc/psk.txt".
void racoon_conf_text(const ParamRecord& p, const char* local, const char* path,
                      std::string* racoon, std::string* psk);
// Replaces every key of the loader's security association dump by "*****" (in place; the
// text only gets shorter or stays as long). Returns the new length.
size_t ipsec_mask_keys(char* text);

// ---- The loader ----------------------------------------------------------------------------
// Runs "/flash/setkey" with the arguments (null-terminated list, without the program),
// its standard output into out (NUL-terminated, never more than capacity bytes) when out is
// given. Waits at most limit_ms: a loader still running then is killed. The daemon never
// blocks: inside a task it sleeps a tick between looks. Returns the exit status, -1 when
// the loader could not be run, -2 when it was killed.
int setkey_run(const char* const* args, char* out, size_t capacity, size_t* length,
               int limit_ms = SETKEY_TIME_LIMIT_MS);

// ---- Task and steps ------------------------------------------------------------------------
// The address step: nothing with IPsec off; after a cold start in test mode IPsec is
// switched off; otherwise task "ipsecd" is started.
void ipsec_start();
void ipsecd_task(intptr_t, intptr_t);
// Writes or links "/var/setkey.conf" and loads it; 0, or -1 when it could not.
int start_setkey();
// Writes or links "/var/racoon.conf" and writes "/etc/psk.txt"; 0, or -1.
int start_racoon();
// The shutdown step: the IKE daemon (never started here), then the flush.
void stop_racoon();
// Flushes the security association and policy databases: "-F", then "-FP".
void stop_setkey();
// The loader's dump ("-D" or "-DP") into buffer; its length.
int call_setkey(char* buffer, size_t capacity, const char* argument);
