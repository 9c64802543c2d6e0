// IPv4 configuration (address, mask, gateway, store tasks, bring-up and service start), the
// access filter with its kernel rules, the ARP cache, IPv6 addresses and the address list.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/socket.h>

#include "kernel/kernel.h"
#include "runtime/events.h"
#include "runtime/step_list.h"

struct Socket;

// Who set the IPv4 address (ip_set_by).
enum IpSetBy : int {
    IP_BY_SNMP = 1,
    IP_BY_BOOTP = 2,
    IP_BY_DHCP = 3,
    IP_BY_ARP_PING = 4,
    IP_BY_PANEL = 5,
    IP_BY_ZEROCONF = 6,
    IP_BY_PARAM_FILE = 7,
    IP_BY_RARP = 8,
    IP_BY_SLP = 9,
    IP_BY_ENPC = 10,
    IP_BY_ADM_PRINTER = 11,
    IP_BY_HTTP = 12,
    IP_BY_ZEBRA = 13,
};

const char* ip_set_by_name(int code);
// UI text in the current language; plain 0: converted (Latin-1) for the listing.
const char* ip_set_by_text(int code, int plain);

// ---- Address, mask, gateway ----------------------------------------------------------
// Each takes its value in force at once; with `store`, a task stores it soon after, together
// with what the others were asked to store meanwhile, in one write of the parameter file.
void ip_setaddr(const uint8_t address[4], int store, int set_by);
int ip_setmask(const uint8_t mask[4], int store);
void ip_setgate(const uint8_t gateway[4], int store);

// ---- The settings as other subsystems read and store them ------------------------------
// The IPv4 settings in force (the parameters' live values).
struct Ipv4Settings {
    uint8_t address[4], mask[4], gateway[4];
    bool dhcp, bootp, zconf; // the address sources that are on
    bool automatic;          // ip_dhcp, ip_bootp or ip_zconf is on
    bool leased;             // ip_dhcp or ip_bootp is on: a server may hand out the address
    int set_by;              // who set the address (IpSetBy), 0 when not known
    uint8_t last_lease[4];   // the address of the last DHCP or BOOTP lease, 0.0.0.0 when none
};
Ipv4Settings ip_settings();
// The address mode from outside (a printer's panel): automatic turns ip_dhcp, ip_zconf and
// ip_bootp on, fixed turns ip_bootp, ip_dhcp and ip_zconf off.
void ip_set_automatic(bool automatic);
// Stores the address and who set it, and takes both as the own ones (the interface keeps its
// address until the next start); 0, -1 when the store failed.
int ip_store_address(const uint8_t address[4], int set_by);
// Stores who set the address after an ip_addr stored by name (a parameter file, the
// configuration form, a lease) and takes it as the own; params_set's result (0 when stored).
int ip_store_set_by(int set_by);
// Stores the address of a lease as the last one (asked for again at the next start);
// params_set's result.
int ip_store_last_lease(const uint8_t address[4]);
// Stores ip_dhcp and ip_bootp both on (a server hands out the address) or both off, each only
// where it differs from the one in force.
void ip_store_leased(bool on);
// Settings a set-up tool sends for the next start.
struct Ipv4NextStart {
    bool dhcp = false, bootp = false;
    bool addresses = false; // address, mask and gateway are sent too
    uint8_t address[4] = {}, mask[4] = {}, gateway[4] = {};
    int set_by = 0; // who sets the address
};
// Stores them: a switch sent on as "on", one sent off as "off" only when it is on; with the
// addresses the address with who set it (when it differs from the own), the mask and the
// gateway. true when a new address was stored.
bool ip_store_next_start(const Ipv4NextStart& next);
// Class mask of an address (network order in, network order out).
uint32_t ip_class_mask(uint32_t address_net);
// "%03d.%03d.%03d.%03d" in one of four rotating buffers.
const char* ip_padded_text(const uint8_t address[4]);

// ---- Bring-up and service start --------------------------------------------------------
// Listens to the interface's bring-up and stop: when the link is ready, the IPv6 set-up (with
// ipv6 on) and ip_bringup; at the stop, the IPv6 removal; and to the raw link's ARP frames.
// false when already listening.
bool ipconfig_listen();
void ip_bringup();
void net_services_init();
void net_tasks_start();
// Next link-local candidate from a MAC (RFC 3927 style), network order: derived from the MAC
// and the previous candidate, so the same MAC gives the same sequence after every start.
uint32_t pick_link_local(const uint8_t mac[6]);
void pick_link_local_reset(); // starts the sequence over (a start of the process; tests)

// ---- ZeroConf link-local addressing ------------------------------------------------------
// Replaces the address (4 bytes, network order) with the own MAC's next candidate and returns
// to the probe phase; 0.
int zconf_pick_address(uint8_t address[4]);
// Body of task "ZConf": waits for the wired link, claims the link-local address with ARP
// probes (a new candidate while one is answered) and two announcements, adds the default
// route through the interface and runs the LinkLocalClaim steps. With ZeroConf off or a
// routable address it only runs the NothingToClaim steps.
void zconf_task(intptr_t, intptr_t);
// Starts task "ZConf" unless one exists; false when none could be made.
bool zconf_start();
// Whether a "ZConf" task is claiming an address.
bool zconf_running();
// The default route straight through the active interface (a link-local address).
void zconf_set_route();
constexpr int ZCONF_STACK = 1280;
constexpr int32_t ZCONF_PROBE_TICKS = 148;   // four probes 33 ticks apart
constexpr int32_t ZCONF_ANNOUNCE_GAP = 33;   // between the two announcements
constexpr int32_t ZCONF_BACKOFF_TICKS = 110; // after each candidate from the tenth attempt on

// ---- What runs when the address comes up ----------------------------------------------
// Later subsystems add their steps under a phase; ip_bringup runs the phases in this order
// around its own work (in the order added within one phase).
enum class AddressPhase : int {
    LinkLocalClaim, // ZeroConf claimed its link-local address (run by task "ZConf": the mDNS
                    // responder starts or announces again)
    NothingToClaim, // task "ZConf" found no link-local address to claim (ZeroConf off or a
                    // routable address): the mDNS responder starts again
    Announce,       // otherwise, before the address is set (the mDNS responder)
    // ip_bringup sets the address, mask, gateway and ARP
    Services, // service modules (web, FTP, IPP), the firmware download
    Tasks,    // UDP template, DHCP/BOOTP client, discovery, SNMP printer tasks, time zone, SLP
    Security, // IPsec
    // ip_bringup loads the access filter
    Late, // mail, accounting
    Count
};

using AddressStep = PhasedStep<AddressPhase>;

// Adds a step (kept by the caller for the process's life); false when it is already added.
bool address_step_add(AddressStep* step);
// Runs the steps of one phase in the order added.
void address_steps_run(AddressPhase phase);
// Forgets every step (tests).
void address_steps_clear();
// Fired (with 0) each time ip_setaddr sets the own address (the SNMP address index listens).
extern EventList g_ip_address_changed;

// ---- Access filter ---------------------------------------------------------------------
constexpr int ACCESS_ENTRIES = 8;

enum SenderKind : int {
    SENDER_EMPTY,    // not used
    SENDER_ADDRESS,  // a.b.c.d
    SENDER_PREFIX,   // a.*, a.b.*, a.b.c.*
    SENDER_ANY,      // "*..."
    SENDER_NONE,     // one to three numbers: matches no sender
    SENDER_HOSTNAME, // resolved later into the address
};

struct SenderEntry {
    int kind = SENDER_EMPTY;
    uint32_t address = 0; // network order
    uint32_t mask = 0xFFFFFFFF;
};

// Parses one sender text.
SenderEntry sender_parse(const char* text);
// Fills the record's eight entries from ip1_sender .. ip8_sender; host names are resolved by
// store tasks.
void access_filter_load();
// The peer's IPv4 address for the filter: 1 with address_out filled, 0 for an IPv6 peer that
// carries no IPv4 address.
int ip_peer_ipv4(const sockaddr* peer, uint32_t* address_out);
// 1 when the peer address matches an entry (sender texts and derived addresses of g_params).
int ip_access_allowed_addr(const sockaddr* peer);
// Who may send print jobs: everybody while no sender entry is in use (the kernel rules are
// empty then too), otherwise a peer that matches an entry.
int ip_sender_admitted(const sockaddr* peer);

// Kernel rules: table "filter", chain "INPUT" (IPv4 and IPv6).
int ipfilter_flush();
int ipfilter_apply();
int ipfilter_drop_tcp();
// The dispatcher's IP filter: 1 flush and install (unless ip1_sender begins with "*"),
// 0 flush only.
void ipfilter_update(int install);

// ---- ARP -------------------------------------------------------------------------------
constexpr int ARP_CACHE_ENTRIES = 10;
constexpr Ticks ARP_VALID_TICKS = 99999;

struct ArpEntry {
    uint8_t mac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint32_t address = 0;
    Ticks time = 0;
};

extern int32_t zconf_state; // -1 probing, 0 claimed, 1 conflict
// Listens to the raw link's ARP frames (ipconfig_listen); false when already listening.
bool arp_listen();
void arp_setup();
void arp_send(uint32_t address_net, int probe);
const ArpEntry* arp_resolve(uint32_t address_net, int32_t timeout, int probe);
void arp_cache_update(uint32_t address_net, const uint8_t mac[6]);
void arp_input(const uint8_t* packet, size_t length);
const ArpEntry* arp_cache_find(uint32_t address_net);
// Forgets the cache and the last conflict on the own address (tests).
void arp_reset();

// ---- IPv6 and the address list ----------------------------------------------------------
void ipv6_setup();
void ipv6_autoconf(int on);
int ipv6_addr_set(int add);
int ipv6_route_set(int add);
int ipv6_route_rows(char* buffer, size_t capacity, int mode);
void ipv6_stop();

struct IfAddrEntry : Node {
    sockaddr_storage address{};
};
// Appends the interface's IPv4 address and its IPv6 addresses (entries made with new).
void if_addr_list(Node* list, const char* ifname);
