// The kernel's network files under /proc/net and the interface ioctls, turned into counters
// and table rows for the MIB-II groups.
#include <arpa/inet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kernel/kernel.h"
#include "snmp/mib2.h"

namespace {

char g_proc_dir[128] = "/proc/net";

// The text of one kernel file, read at most once per kernel tick: a walk asks for the same
// file at every step, and the kernel's tables do not change faster than that matters.
struct ProcText {
    char name[8];
    char* text;
    size_t length;
    size_t capacity;
    Ticks tick;
    Ticks hold;  // ticks after `tick` that the text still stands (after a costly read)
    bool loaded; // text holds the file as read at `tick`
};

constexpr int PROC_FILES = 10;
// A file whose read cost the process d of processor time stands for SLOW_READ_HOLD * d more:
// the socket files cost the kernel a pass over every connection of the host, which can take
// milliseconds, and the agent spends at most about a twentieth of its time reading them again.
// Processor time, not the clock: a quick read that crosses a tick, or is preempted, costs little.
constexpr int64_t SLOW_READ_HOLD = 20;
constexpr Ticks SLOW_READ_HOLD_MAX = TICKS_PER_SECOND;
constexpr int64_t NS_PER_TICK = 1'000'000'000 / TICKS_PER_SECOND;
ProcText g_proc[PROC_FILES];

int64_t thread_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int64_t (*g_cpu_clock)() = thread_cpu_ns;

// The ticks a read that cost `cpu_ns` of processor time stands for after it.
Ticks read_hold(int64_t cpu_ns) {
    int64_t hold = cpu_ns * SLOW_READ_HOLD / NS_PER_TICK;
    return hold < SLOW_READ_HOLD_MAX ? static_cast<Ticks>(hold) : SLOW_READ_HOLD_MAX;
}

ProcText* proc_slot(const char* file) {
    ProcText* free_slot = nullptr;
    for (ProcText& p : g_proc) {
        if (strcmp(p.name, file) == 0) return &p;
        if (!free_slot && !p.name[0]) free_slot = &p;
    }
    if (!free_slot || strlen(file) >= sizeof free_slot->name) return nullptr;
    snprintf(free_slot->name, sizeof free_slot->name, "%s", file);
    return free_slot;
}

// Room for `length` bytes and the NUL; false when it cannot be had.
bool reserve(ProcText* p, size_t length) {
    if (length + 1 <= p->capacity) return true;
    size_t capacity = (length + 1) * 2;
    char* grown = static_cast<char*>(realloc(p->text, capacity));
    if (!grown) return false;
    p->text = grown;
    p->capacity = capacity;
    return true;
}

// Reads the whole file into its slot; false (and a message) when it cannot be opened.
bool load_proc(ProcText* p) {
    char path[192];
    snprintf(path, sizeof path, "%s/%s", g_proc_dir, p->name);
    FILE* f = fopen(path, "r");
    if (!f) {
        fprintf(stderr, "fopen(%s): %m\n", path);
        return false;
    }
    p->length = 0;
    bool ok = reserve(p, 4096);
    while (ok) {
        size_t n = fread(p->text + p->length, 1, p->capacity - 1 - p->length, f);
        if (n == 0) break;
        p->length += n;
        ok = reserve(p, p->length + 1024);
    }
    fclose(f);
    if (ok) p->text[p->length] = '\0';
    return ok;
}

// A stream over the file's text of this tick; null when the file cannot be read. Close it
// before the same file is opened again: a new tick reloads (and may move) the text.
FILE* open_proc(const char* file) {
    ProcText* p = proc_slot(file);
    if (!p) return nullptr;
    Ticks now = clock_ticks();
    bool fresh = p->loaded && now >= p->tick && now - p->tick <= p->hold;
    if (!fresh) {
        int64_t cpu_before = g_cpu_clock();
        p->loaded = load_proc(p);
        // Stamped when the read ends, so that the same table build does not read it twice.
        p->tick = clock_ticks();
        p->hold = read_hold(g_cpu_clock() - cpu_before);
    }
    if (!p->loaded) return nullptr;
    // fmemopen wants at least one byte; an empty file reads as no lines.
    static char empty[1] = {'\0'};
    return p->length ? fmemopen(p->text, p->length, "r") : fmemopen(empty, 1, "r");
}

// Rows for a file: one per line after its header; an allocation failure gives none.
bool alloc_rows(Mib2Table* table, const char* file, int skip) {
    table->rows = nullptr;
    table->count = 0;
    int lines = proc_count_lines(file, skip);
    if (lines <= 0) return false;
    table->rows = static_cast<Mib2Row*>(calloc(static_cast<size_t>(lines), sizeof(Mib2Row)));
    return table->rows != nullptr;
}

// Room for one more row (the file may have grown since it was counted).
Mib2Row* next_row(Mib2Table* table, int capacity) {
    if (table->count >= capacity) return nullptr;
    Mib2Row* row = &table->rows[table->count];
    memset(row, 0, sizeof *row);
    return row;
}

void put_address(Mib2Row* row, uint32_t network_order) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&network_order);
    for (int i = 0; i < 4; ++i)
        row->index[row->index_length++] = b[i];
}

// One ioctl on a device name; false when it fails.
bool if_ioctl(int fd, unsigned long request, const char* name, ifreq* out) {
    memset(out, 0, sizeof *out);
    // Interface names are at most IFNAMSIZ - 1 bytes; a longer one cannot be asked for.
    size_t n = strnlen(name, IFNAMSIZ);
    if (n >= IFNAMSIZ) return false;
    memcpy(out->ifr_name, name, n);
    return fd >= 0 && ioctl(fd, request, out) == 0;
}

uint32_t if_address(int fd, unsigned long request, const char* name) {
    ifreq r;
    if (!if_ioctl(fd, request, name, &r)) return 0;
    return reinterpret_cast<sockaddr_in*>(&r.ifr_addr)->sin_addr.s_addr;
}

// ifType from the ARP hardware type.
uint32_t if_type(int hw) {
    switch (hw) {
    case ARPHRD_ETHER:
        return 6;
    case 7:
        return 35;
    case 19:
        return 37;
    case 256:
    case 257:
    case 258:
    case 259:
        return 28;
    case 512:
        return 23;
    case 768:
    case 769:
    case 776:
    case 778:
        return 131;
    case 772:
        return 24;
    case 773:
        return 42;
    case 774:
        return 15;
    case 780:
        return 47;
    default:
        return 1;
    }
}

// TCP states of the kernel as tcpConnState.
uint32_t tcp_state(unsigned kernel) {
    static const uint8_t map[12] = {1, 5, 3, 4, 6, 7, 11, 1, 8, 9, 2, 10};
    unsigned s = kernel & 0xF;
    return s < 12 ? map[s] : 2;
}

} // namespace

void mib2_set_cpu_clock(int64_t (*clock)()) {
    g_cpu_clock = clock ? clock : thread_cpu_ns;
}

void mib2_set_proc_dir(const char* dir) {
    snprintf(g_proc_dir, sizeof g_proc_dir, "%s", dir ? dir : "/proc/net");
    mib2_cache_flush();
}

void mib2_cache_flush() {
    for (ProcText& p : g_proc)
        p.loaded = false;
    mib2_tables_flush();
}

int proc_count_lines(const char* file, int skip) {
    FILE* f = open_proc(file);
    if (!f) return -1;
    int lines = 0;
    int c, last = '\n';
    while ((c = fgetc(f)) != EOF) {
        if (c == '\n') ++lines;
        last = c;
    }
    if (last != '\n') ++lines;
    fclose(f);
    return lines > skip ? lines - skip : 0;
}

int proc_snmp_counter(const char* section, const char* name, uint32_t* value) {
    FILE* f = open_proc("snmp");
    if (!f) return SNMP_NO_SUCH_NAME;
    char head[1024], values[1024];
    size_t n = strlen(section);
    int status = SNMP_NO_SUCH_NAME;
    while (fgets(head, sizeof head, f)) {
        if (strncmp(head, section, n) != 0 || head[n] != ':') continue;
        if (!fgets(values, sizeof values, f)) break;
        char* hs = nullptr;
        char* vs = nullptr;
        char* h = strtok_r(head + n + 1, " \n", &hs);
        char* v = strtok_r(values + n + 1, " \n", &vs);
        for (; h && v; h = strtok_r(nullptr, " \n", &hs), v = strtok_r(nullptr, " \n", &vs)) {
            if (strcmp(h, name) != 0) continue;
            *value = static_cast<uint32_t>(strtoll(v, nullptr, 10));
            status = SNMP_NO_ERROR;
            break;
        }
        break;
    }
    fclose(f);
    return status;
}

bool netdev_field(int number, int field, uint32_t* value, char* name, size_t name_size) {
    if (number < 1) return false;
    FILE* f = open_proc("dev");
    if (!f) return false;
    char line[512];
    bool found = false;
    for (int i = 0; fgets(line, sizeof line, f); ++i) {
        if (i != number + 1) continue;
        char* colon = strchr(line, ':');
        if (!colon) break;
        *colon = '\0';
        const char* start = line + strspn(line, " ");
        if (field == 0) {
            if (name) snprintf(name, name_size, "%s", start);
            found = true;
            break;
        }
        char* p = colon + 1;
        for (int k = 1; k <= field; ++k) {
            char* end;
            unsigned long long v = strtoull(p, &end, 10);
            if (end == p) break;
            p = end;
            if (k == field) {
                *value = static_cast<uint32_t>(v);
                found = true;
            }
        }
        break;
    }
    fclose(f);
    return found;
}

int netdev_index(const char* name) {
    char text[32];
    for (int i = 1; netdev_field(i, 0, nullptr, text, sizeof text); ++i)
        if (strncmp(text, name, strlen(text)) == 0 && strlen(text) == strlen(name)) return i;
    return -1;
}

// ---- Rows --------------------------------------------------------------------------------

int mib2_index_compare(const uint32_t* a, size_t a_len, const uint32_t* b, size_t b_len) {
    size_t n = a_len < b_len ? a_len : b_len;
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return a_len == b_len ? 0 : (a_len < b_len ? -1 : 1);
}

void mib2_sort(Mib2Table* table) {
    if (!table->rows || table->count <= 1) return; // an empty table may have no rows at all
    qsort(table->rows, static_cast<size_t>(table->count), sizeof(Mib2Row),
          [](const void* x, const void* y) {
              auto* a = static_cast<const Mib2Row*>(x);
              auto* b = static_cast<const Mib2Row*>(y);
              return mib2_index_compare(a->index, a->index_length, b->index, b->index_length);
          });
}

void mib2_free(Mib2Table* table) {
    free(table->rows);
    table->rows = nullptr;
    table->count = 0;
}

// One line of the dev file: the name and the numbers after the colon.
bool parse_netdev_line(char* line, char* name, size_t name_size, uint32_t* fields, int count) {
    char* colon = strchr(line, ':');
    if (!colon) return false;
    *colon = '\0';
    snprintf(name, name_size, "%s", line + strspn(line, " "));
    char* p = colon + 1;
    for (int k = 0; k < count; ++k) {
        char* end;
        unsigned long long v = strtoull(p, &end, 10);
        fields[k] = static_cast<uint32_t>(v);
        p = end;
    }
    return true;
}

// Interfaces, from one read of the dev file: v = {hw type, mtu, up, speed, in octets, in
// ucast, in errors, in discards, out octets, out ucast, out errors, out discards}.
void mib2_build_interfaces(Mib2Table* table) {
    int lines = proc_count_lines("dev", 2);
    if (!alloc_rows(table, "dev", 2)) return;
    FILE* f = open_proc("dev");
    if (!f) return;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    static const int kFields[8] = {1, 2, 3, 4, 9, 10, 11, 12};
    char line[512];
    for (int i = 0; fgets(line, sizeof line, f);) {
        if (++i <= 2) continue;
        Mib2Row* row = next_row(table, lines);
        uint32_t fields[16];
        if (!row || !parse_netdev_line(line, row->device, sizeof row->device, fields, 16)) break;
        row->index[0] = static_cast<uint32_t>(i - 2);
        row->index_length = 1;
        ifreq r;
        if (if_ioctl(fd, SIOCGIFHWADDR, row->device, &r)) {
            row->v[0] = if_type(r.ifr_hwaddr.sa_family);
            memcpy(row->hw, r.ifr_hwaddr.sa_data, 6);
        } else {
            row->v[0] = 1;
        }
        row->v[1] =
            if_ioctl(fd, SIOCGIFMTU, row->device, &r) ? static_cast<uint32_t>(r.ifr_mtu) : 0;
        row->v[2] = if_ioctl(fd, SIOCGIFFLAGS, row->device, &r) && (r.ifr_flags & IFF_UP) ? 1 : 2;
        // Bandwidth: 100 Mbit/s for a network interface, 10 Mbit/s for the loopback.
        row->v[3] = row->v[0] == 24 ? 10000000u : 100000000u;
        for (int k = 0; k < 8; ++k)
            row->v[4 + k] = fields[kFields[k] - 1];
        ++table->count;
    }
    fclose(f);
    if (fd >= 0) close(fd);
}

// ARP cache: v = {interface index, address (network order), type}; hw = hardware address.
void mib2_build_arp(Mib2Table* table, bool with_at_one) {
    int capacity = proc_count_lines("arp", 1);
    if (!alloc_rows(table, "arp", 1)) return;
    FILE* f = open_proc("arp");
    if (!f) return;
    char line[256];
    fgets(line, sizeof line, f);
    while (fgets(line, sizeof line, f)) {
        int a[4];
        unsigned flags, m[6];
        char device[21];
        if (sscanf(line, "%d.%d.%d.%d 0x%*x 0x%x %x:%x:%x:%x:%x:%x %*[^ ] %20s", &a[0], &a[1],
                   &a[2], &a[3], &flags, &m[0], &m[1], &m[2], &m[3], &m[4], &m[5], device) != 12)
            continue;
        Mib2Row* row = next_row(table, capacity);
        if (!row) break;
        int ifindex = netdev_index(device);
        row->v[0] = static_cast<uint32_t>(ifindex);
        row->index[row->index_length++] = static_cast<uint32_t>(ifindex);
        if (with_at_one) row->index[row->index_length++] = 1;
        uint8_t* addr = reinterpret_cast<uint8_t*>(&row->v[1]);
        for (int i = 0; i < 4; ++i) {
            addr[i] = static_cast<uint8_t>(a[i]);
            row->index[row->index_length++] = static_cast<uint8_t>(a[i]);
        }
        for (int i = 0; i < 6; ++i)
            row->hw[i] = static_cast<uint8_t>(m[i]);
        row->v[2] = !(flags & 0x2) ? 2 : (flags & 0x4) ? 4 : 3;
        ++table->count;
    }
    fclose(f);
}

// Addresses of the interfaces that are up (not loopback): v = {address, ifindex, mask, bcast}.
void mib2_build_addresses(Mib2Table* table) {
    int lines = proc_count_lines("dev", 2);
    if (!alloc_rows(table, "dev", 2)) return;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    char name[32];
    for (int n = 1; n <= lines && netdev_field(n, 0, nullptr, name, sizeof name); ++n) {
        ifreq r;
        if (strncmp(name, "lo", 2) == 0) continue;
        if (!if_ioctl(fd, SIOCGIFFLAGS, name, &r) || !(r.ifr_flags & IFF_UP)) continue;
        uint32_t address = if_address(fd, SIOCGIFADDR, name);
        if (!address) continue;
        Mib2Row* row = next_row(table, lines);
        if (!row) break;
        row->v[0] = address;
        row->v[1] = static_cast<uint32_t>(n);
        row->v[2] = if_address(fd, SIOCGIFNETMASK, name);
        row->v[3] = if_address(fd, SIOCGIFBRDADDR, name);
        put_address(row, address);
        ++table->count;
    }
    if (fd >= 0) close(fd);
}

// Routes: v = {dest, ifindex, flags, gateway, mask}.
void mib2_build_routes(Mib2Table* table) {
    int capacity = proc_count_lines("route", 1);
    if (!alloc_rows(table, "route", 1)) return;
    FILE* f = open_proc("route");
    if (!f) return;
    char line[256];
    fgets(line, sizeof line, f);
    while (fgets(line, sizeof line, f)) {
        char device[32];
        unsigned dest, gate, flags, refs, mask;
        int use, metric;
        if (sscanf(line, "%31s %x %x %x %u %d %d %x", device, &dest, &gate, &flags, &refs, &use,
                   &metric, &mask) != 8)
            continue;
        Mib2Row* row = next_row(table, capacity);
        if (!row) break;
        row->v[0] = dest;
        row->v[1] = static_cast<uint32_t>(netdev_index(device));
        row->v[2] = flags;
        row->v[3] = gate;
        row->v[4] = mask;
        put_address(row, dest);
        ++table->count;
    }
    fclose(f);
}

namespace {

// An IPv6 address as the kernel prints it (four words like the IPv4 file's) as the IPv4
// address it stands for: an IPv4-mapped one, or the unspecified one of a dual-stack listener
// as 0.0.0.0. False for any other IPv6 address.
bool ipv4_of_ipv6(const char* hex, uint32_t* address) {
    uint32_t w[4];
    for (int i = 0; i < 4; ++i) {
        char word[9];
        memcpy(word, hex + 8 * i, 8);
        word[8] = '\0';
        w[i] = static_cast<uint32_t>(strtoul(word, nullptr, 16));
    }
    static const uint8_t kMapped[4] = {0, 0, 0xFF, 0xFF};
    uint32_t mapped;
    memcpy(&mapped, kMapped, 4);
    if (w[0] != 0 || w[1] != 0 || (w[2] != mapped && (w[2] != 0 || w[3] != 0))) return false;
    *address = w[3];
    return true;
}

// One socket line of a "tcp"/"udp" file (`v6` for "tcp6"/"udp6") as its addresses, ports
// and state; false for a line that is none or an IPv6 socket without an IPv4 address.
bool parse_socket(const char* line, bool v6, unsigned s[5]) {
    if (!v6) return sscanf(line, "%*d: %x:%x %x:%x %x", &s[0], &s[1], &s[2], &s[3], &s[4]) == 5;
    char local[33], remote[33];
    if (sscanf(line, "%*d: %32[0-9A-Fa-f]:%x %32[0-9A-Fa-f]:%x %x", local, &s[1], remote, &s[3],
               &s[4]) != 5 ||
        strlen(local) != 32 || strlen(remote) != 32)
        return false;
    return ipv4_of_ipv6(local, &s[0]) && ipv4_of_ipv6(remote, &s[2]);
}

void add_sockets(Mib2Table* table, int capacity, const char* file, bool tcp, bool v6) {
    FILE* f = open_proc(file);
    if (!f) return;
    char line[512];
    fgets(line, sizeof line, f);
    while (fgets(line, sizeof line, f)) {
        unsigned s[5]; // local address, local port, remote address, remote port, state
        if (!parse_socket(line, v6, s)) continue;
        Mib2Row* row = next_row(table, capacity);
        if (!row) break;
        // The kernel prints the addresses as host-order words of network-order bytes.
        row->v[0] = tcp_state(s[4]);
        row->v[1] = s[0];
        row->v[2] = s[1];
        row->v[3] = s[2];
        row->v[4] = s[3];
        put_address(row, s[0]);
        row->index[row->index_length++] = s[1];
        if (tcp) {
            put_address(row, s[2]);
            row->index[row->index_length++] = s[3];
        }
        ++table->count;
    }
    fclose(f);
}

} // namespace

// Sockets of "tcp" or "udp" and of their IPv6 files (the listeners are dual-stack sockets):
// v = {state, local address, local port, remote address, remote port}; index local address,
// local port (and for TCP remote address, remote port).
void mib2_build_sockets(Mib2Table* table, const char* file, bool tcp) {
    char file6[8];
    snprintf(file6, sizeof file6, "%s6", file);
    int lines = proc_count_lines(file, 1);
    int lines6 = proc_count_lines(file6, 1);
    int capacity = (lines > 0 ? lines : 0) + (lines6 > 0 ? lines6 : 0);
    table->rows = nullptr;
    table->count = 0;
    if (capacity == 0) return;
    table->rows = static_cast<Mib2Row*>(calloc(static_cast<size_t>(capacity), sizeof(Mib2Row)));
    if (!table->rows) return;
    add_sockets(table, capacity, file, tcp, false);
    add_sockets(table, capacity, file6, tcp, true);
}
