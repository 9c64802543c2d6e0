// Parameter store: the parameter table and record, the parameter file "/etc/params.dat",
// params_set and the listing. The one header other subsystems include from params (it
// brings the product data along).
#pragma once
#include <cstddef>
#include <cstdint>

#include "product/product.h"
#include "runtime/events.h"

// ---------------------------------------------------------------------------------------------
// Parameter table

enum ParamType : uint8_t {
    PT_TEXT = 0,
    PT_PORT = 1,
    PT_SWITCH = 2,
    PT_U16 = 3,
    PT_LANGUAGE = 4,
    PT_HEX = 5,
    PT_IPV4 = 11,
    PT_MAC = 16,
    PT_PRINTER = 18,
    PT_PROTOCOL = 19,
    PT_HEADER = 20,
    PT_I32 = 22,
    PT_FIRST_HEADER = 23,
};

enum ParamFlag : uint32_t {
    PF_APPLY = 0x1,
    PF_EXPERT = 0x2,
    PF_LP = 0x4,
    PF_PP = 0x8,
    PF_HIDDEN = 0x20,
    PF_IP = 0x40,
    PF_NF = 0x80,
    PF_IPSEC_RULE = 0x1000,
    PF_IADDR_TMPL = 0x2000,
    PF_ISERV_TMPL = 0x4000,
    PF_IPSEC_TMPL = 0x8000,
    PF_PARALLEL = 0x10000,
    PF_NAT = 0x20000,
    PF_SERIAL = 0x40000,
    PF_IPSEC_KEYX = 0x200000,
    // Hidden, yet found by name: the row stays out of the listings and SNMP, while params_set,
    // the parameter file and the row's own pages find and set it.
    PF_BY_NAME = 0x400000,
    // A text naming a host or network: a dotted IPv4 address in it (optionally with "/len") is
    // kept in its plain form, since the device lists addresses zero-padded and the programs
    // that get the text would read a leading zero as octal.
    PF_ADDRESS = 0x800000,
    PF_SECRET = 0x10000000,
    PF_ARRAY_MASK = PF_LP | PF_PP | PF_IP | PF_NF | PF_IPSEC_RULE | PF_IADDR_TMPL | PF_ISERV_TMPL |
                    PF_IPSEC_TMPL | PF_NAT | PF_IPSEC_KEYX,
};

struct ParamEntry {
    const char* prefix; // IPsec array prefix, else null
    const char* name;   // parameter, element ("_..."), or section header ("# ...")
    uint8_t type;       // ParamType
    uint32_t flags;     // ParamFlag
    size_t field;       // offset in ParamRecord (first element for arrays)
    int64_t lower;      // value bounds (u16, hex, i32) or text length bounds (all others)
    int64_t upper;
    const char* def; // default in text form (null: type's zero / empty)
};

// The live table (hidden flags change at load); ends with a row whose name is null.
extern ParamEntry g_param_table[];

// Array layout of a row: prefix text ("lp", "nat", "ipsec_rule"...), element count, stride.
struct ParamArray {
    const char* prefix;
    int count;
    size_t stride;
};
// Null when the row is not an array element.
const ParamArray* param_array(const ParamEntry* row);

// ---------------------------------------------------------------------------------------------
// Parameter record

struct LpParams {
    uint8_t prt_port; // printer port index (digit - 1)
    uint16_t tcp_port;
    uint8_t mode; // printer language
    char* job_start;
    char* job_end;
    char* search;
    char* replace;
    uint8_t crlf;
    uint8_t banner;
    uint8_t ascii_ps;
    uint8_t hexdump;
    uint8_t binary_ps;
    char* prt_name;
    char* prt_class;
    char* prt_driver;
};

struct PpParams {
    uint8_t p1284_4;
    uint8_t pjl;
    uint8_t ecp;
    uint8_t rev_imm;
    uint16_t compat_poll;
    uint16_t wq_limit;
    uint16_t rq_limit;
    uint16_t strobe;
    uint16_t sethold;
    uint8_t panel;
    char* rdzv_name;
    int32_t baudrate;
    char* parity;
    uint16_t databits;
    uint16_t stopbits;
    char* flowcontrol;
    uint16_t fifolevel;
    uint32_t critical_error;
    uint16_t port_mode;
};

struct NfParams {
    uint16_t mail_mask1, mail_mask2;
    char* mail_list1;
    char* mail_list2;
    uint8_t mAccPCnt1, mAccPCnt2;
    uint16_t mAccPCntTime1, mAccPCntTime2;
    uint16_t mAccPCntCnt1, mAccPCntCnt2;
    uint16_t mAccPCntIdx1, mAccPCntIdx2;
    uint16_t trap_mask1, trap_mask2;
    char* trap_list1;
    char* trap_list2;
};

struct IpSender {
    char* sender;    // the parameter
    uint8_t addr[4]; // filled by the access filter
    uint8_t mask[4];
};

struct IpsecRule {
    uint8_t enabled;
    uint16_t iaddr_tmpl, iserv_tmpl, ipsec_tmpl, action;
};
struct IaddrTmpl {
    char* name;
    char* ip_remote;
    char* ip6_local;
    char* ip6_remote;
};
struct IservTmpl {
    char* name;
    char* services;
};
struct IpsecTmpl {
    char* name;
    uint16_t certificate;
    uint8_t verify;
    char* psk;
    uint16_t key_exchange;
};
struct IpsecKeyExchange {
    char* name;
    char* modes;
    uint16_t dh_group;
    uint16_t encryption_algo_ph1;
    uint16_t hash_algo_ph1;
    char* lifetime_ph1;
    uint16_t encapsulation_mode;
    uint16_t pfs_group;
    char* encryption_algo_ph2;
    char* auth_algo_ph2;
    uint8_t with_ah;
    char* lifetime_ph2;
};
struct NatEntry {
    uint16_t src, dst;
    uint8_t tcp, udp;
};

struct ParamRecord {
    // General
    char* info_txt;
    char* info_url;
    char* group;
    char* language;
    uint8_t sp_mode;
    uint8_t hp_jetadmin;
    uint8_t hp_httpd;
    uint32_t hp_ens;
    uint16_t idelay;
    uint8_t epson_monitor;
    uint8_t enpcCache;
    uint16_t tp_port;
    uint8_t tp_bandwidth;
    int32_t tp_bandwidthval;
    uint16_t zebra_port;
    uint8_t mvio_dma;
    uint8_t mvio_sreport;
    uint8_t lp_redirect;
    uint16_t job_rcvtmout;
    // Wireless
    uint16_t wifi_mode;
    char* wifi_name;
    uint16_t wifi_encrypt;
    uint16_t wifi_keyid;
    char* wifi_wepkey1;
    char* wifi_wepkey2;
    char* wifi_wepkey3;
    char* wifi_wepkey4;
    char* wifi_psk;
    uint8_t wifi_roaming;
    uint16_t wifi_roamthold;
    uint16_t wifi_roamivalshort;
    uint16_t wifi_roamivallong;
    // Printer ports
    PpParams pp[8];
    // TCP/IP
    uint8_t ip_addr[4];
    uint8_t ip_mask[4];
    uint8_t ip_gate[4];
    uint8_t ip_dhcp;
    uint8_t ip_bootp;
    uint16_t ip_set_by;
    uint8_t ip_auto_gate;
    uint8_t ip_zconf;
    uint8_t ip_bootp_addr[4];
    uint16_t tcp_mss;
    uint8_t ipv6;
    char* ipv6_addr;
    uint16_t ipv6_plen;
    char* ipv6_gate;
    uint8_t ipv6_auto;
    char* sys_name;
    char* sys_descr;
    char* sys_contact;
    char* sys_location;
    // IPsec
    uint8_t ipsec;
    uint8_t ipsec_testmode;
    uint16_t ipsec_config;
    uint8_t ipsec_dhcp, ipsec_netbios, ipsec_bonjour, ipsec_slp, ipsec_ftp;
    uint16_t ipsec_def_action;
    IpsecRule ipsec_rule[4];
    IaddrTmpl iaddr_tmpl[8];
    IservTmpl iserv_tmpl[4];
    IpsecTmpl ipsec_tmpl[4];
    IpsecKeyExchange ipsec_key_exchange[4];
    uint8_t nat_local[4];
    uint8_t nat_remote[4];
    uint16_t http_port;
    NatEntry nat[24];
    // Bonjour
    uint8_t bonjour;
    // DNS
    uint8_t dns;
    char* dns_domain;
    uint8_t dns_primary[4];
    uint8_t dns_secondary[4];
    // SNTP
    uint8_t sntp;
    char* sntp_server;
    char* time_zone;
    int32_t sntp_tzone;
    uint32_t sntp_update;
    // Notification
    NfParams nf[8];
    char* nf_mail_addr1;
    char* nf_mail_addr2;
    uint8_t nf_mail_pr1, nf_mail_pr2;
    uint8_t nf_mAccHist1, nf_mAccHist2;
    uint16_t nf_mAccHistTime1, nf_mAccHistTime2;
    uint16_t nf_mAccHistCnt1, nf_mAccHistCnt2;
    char* nf_trap_ip1;
    char* nf_trap_ip2;
    char* nf_trap_com1;
    char* nf_trap_com2;
    uint8_t nf_trap_aut1, nf_trap_aut2, nf_trap_pr1, nf_trap_pr2;
    // SMTP
    char* nf_smtp_srv;
    uint16_t nf_smtp_port;
    char* nf_smtp_user;
    char* nf_smtp_pwd;
    char* nf_smtp_sndr;
    uint8_t nf_smtp_ssl;
    uint8_t nf_smtp_asp3;
    char* nf_smtp_sign;
    // POP3
    uint8_t nf_pop3;
    uint16_t nf_pop3_poll;
    char* nf_pop3_srv;
    uint16_t nf_pop3_port;
    char* nf_pop3_user;
    char* nf_pop3_passwd;
    uint16_t nf_pop3_secure;
    uint8_t nf_pop3_mdel;
    uint16_t nf_pop3_limit;
    // Protection
    char* passwd;
    uint8_t access_control;
    IpSender ip[8];
    uint8_t http;
    char* loo_print_file;
    // EAP
    uint16_t eap_auth_type;
    char* eap_auth_name;
    char* eap_auth_pwd;
    char* eap_auth_anonymous_name;
    uint16_t eap_auth_inner;
    uint16_t eap_auth_opt;
    char* eap_auth_wpa_addon;
    // Dynamic update
    uint8_t dyn_update;
    char* dyn_update_url;
    uint8_t dyn_proxy;
    char* dyn_proxy_url;
    uint8_t monitor_job;
    char* monitor_host;
    uint16_t monitor_port;
    uint8_t fake_printer;
    // Logical printers
    LpParams lp[8];
    uint32_t debug_flags;
    uint32_t dch2p_qlimit;
    uint32_t cch2p_qlimit;
    uint32_t ccp2h_qlimit;
    uint16_t mse_timeout;
    uint16_t mcr_setup;
    // LRS
    char* lrs_key;
    uint16_t lrs_type;
    uint16_t lrs_port;
    uint8_t lrs_install_key;
    uint8_t lrs_change_key;
    uint16_t lrs_printer_port;

    // Not parameters: the product's names as shown by the system (point into g_product).
    const char* product_name;
    const char* default_name;
};

extern ParamRecord g_params;

// Kind of each printer port, derived from the product's port letters at load:
// 1 USB, 2 parallel, 3 serial, 8 Epson Type-B card, 9 VASK card, 0 other.
extern uint8_t g_port_kind[8];

// ---------------------------------------------------------------------------------------------
// Table operations

// Resolves a (possibly indexed) name of a shown row; gives the row and the addressed element's
// field. Hidden rows are not found.
const ParamEntry* params_lookup(const char* name, void** field);
// As params_lookup, and finds the hidden rows that are set by name (PF_BY_NAME) too: the
// lookup of params_set, the parameter file and the pages of those rows.
const ParamEntry* params_find(const char* name, void** field);
// Whether a value text holds a control character (below 0x20, or 0x7F): no value may, so
// that a value never makes a line of its own in the parameter file or the listing.
bool params_text_has_control(const char* text);
// A check that a later subsystem adds for the values of its own rows: a value any check
// refuses is refused by params_parse (params_set, the parameter file, the pages, SNMP).
struct ParamValueCheck {
    bool (*accepts)(const ParamEntry* row, const char* text);
};
// Adds a check (kept by the caller for the process's life); false when there is no room.
bool params_value_check_add(const ParamValueCheck* check);
// Forgets every check (tests).
void params_value_checks_clear();
// Checks and converts text into field by the row's type; 0 accepted, -1 refused.
// A refused value leaves the field as it was. Calls resolv_conf_update(row name) on success.
int params_parse(const ParamEntry* row, void* field, const char* text);
// Writes the value of field in the listing's text form; returns the length (cut to capacity).
int params_format(const ParamEntry* row, const void* field, char* buffer, size_t capacity);
void params_hide(const char* name);
void params_unhide(const char* name);
// Shows or hides the wireless rows by whether Wi-Fi hardware is present (as last told).
void params_wifi_visibility();
bool is_hex_digit(char c);

// Restores the table's flags, the record's defaults and the edition flags (start state).
void params_defaults();

// ---------------------------------------------------------------------------------------------
// Parameter file, params_set and listing

constexpr size_t PARAMS_FILE_SIZE = 8192;

// Applies the product and edition rules, then "/etc/params.dat" (g_product is already read).
void params_load();
// Applies the records of a file image in order; applied_only: only rows with the apply flag.
// Returns the number of records ignored (unknown or hidden name, refused value).
int params_apply_file(const uint8_t* image, bool applied_only);
// 0 stored; -1 file busy/unavailable, no memory or no room; -3 unknown name, refused or
// unchanged value.
int params_set(const char* name, const char* value, int force = 0);
// One row for params_set_all, as params_set takes it.
struct ParamWrite {
    const char* name;
    const char* value;
    int force = 0;
};
// Stores the rows as params_set does, their records in one write of the file (settings that
// belong together, such as the address and its mask, are never stored one without the other).
// A row whose value is unchanged is left out. 0 stored; -1 as params_set; -3 when a name is
// unknown or a value refused (nothing is stored), or every value is unchanged.
int params_set_all(const ParamWrite* writes, size_t count);
// Whether params_set would take `value` for `name` (the name is known and the value parses);
// nothing is stored.
bool params_accepts(const char* name, const char* value);
// Who set the IPv4 address (ip_set_by): the -I option counts as the printer panel.
constexpr int IP_SET_BY_PRINTER_PANEL = 5;
// Stores an IPv4 address as ip_addr and who set it as ip_set_by, in the file and the live
// record; 0, or -1 when the parameter file is not available.
int params_store_ip_addr(const uint8_t addr[4], int set_by);
// Stores the system name (sys_name), for this and the next start; params_set's result.
int params_store_sys_name(const char* name);
// The system name in force ("" when there is none).
const char* params_sys_name();
// The address in force, which the address configuration sets in the live record only (the
// file keeps the stored settings): ip_addr, ip_mask or ip_gate, and ip_set_by.
enum class Ipv4Field { Address, Mask, Gateway };
void params_use_ipv4(Ipv4Field field, const uint8_t value[4]);
void params_use_ip_set_by(int set_by);
// True while the stored ip_addr is 0.0.0.0.
bool params_ip_addr_is_zero();

// The listing of the store; never writes more than capacity bytes (NUL included).
int params_list(char* buffer, size_t capacity, int expert, int lp_index = 0,
                const LpParams* lp_settings = nullptr);

// Rewrites "/var/resolv.conf" when name begins with "dns".
void resolv_conf_update(const char* name);
// True when text is a valid DNS domain name (labels of letters, digits and hyphens).
bool dns_name_valid(const char* text);
// 1 when the server name resolves to an IPv6 entry or a non-zero IPv4 address.
int host_entry_valid(const char* host);
struct HostAddr;
// The address record of a server-name parameter ("sntp_server", "nf_smtp_srv", "nf_pop3_srv",
// "nf_trap_ip1", "monitor_host"), its name pointing at the parameter's current text; null
// for other names. The caller resolves it (resolve_host_record).
HostAddr* params_host_addr(const char* name);

// ---------------------------------------------------------------------------------------------
// What later subsystems learn from the store and tell it

// A row with the apply flag was applied by params_set. Fired with a const ParamApplied*.
struct ParamApplied {
    const char* name; // as given to params_set (indexed names included)
    const char* text; // the new live value of a text row; null for other types
};
extern EventList g_param_applied;
// The stored own IPv4 address changed (fired once at load too). Fired with 0.
extern EventList g_param_ip_addr_changed;

// The mail signature as the mail part keeps it (it may differ from the stored value). One
// source answers (a second is refused); without one the nf_smtp_sign value is the signature.
struct MailSignatureSource : Node {
    const char* (*current)() = nullptr;
};
bool params_signature_source_add(MailSignatureSource* source);
void params_signature_source_remove(MailSignatureSource* source);

// Wi-Fi hardware present (the interface layer tells at its bring-up); shows or hides the
// wireless rows at once and at every later load.
void params_set_wifi_present(bool present);

// Settings entry point of the printer-side configuration protocol. Mask -1: factory reset;
// else bit 0x100: restart. Its one caller asks for nothing else, so no other bit stores a
// setting.
void remote_config_apply(int32_t mask);
