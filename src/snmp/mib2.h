// MIB-II groups read from the kernel: interfaces, at, ip, icmp, tcp and udp. A file is read and
// a table built and sorted at most once per kernel tick; a walk takes one row per request.
#pragma once
#include <cstddef>
#include <cstdint>

#include "snmp/mib.h"

constexpr size_t MIB2_INDEX_MAX = 12;
constexpr size_t MIB2_VALUES = 12;

// One table row: its index sub-identifiers and the column values of its table.
struct Mib2Row {
    uint32_t index[MIB2_INDEX_MAX];
    uint8_t index_length;
    uint8_t hw[6];
    char device[17];
    uint32_t v[MIB2_VALUES];
};

struct Mib2Table {
    Mib2Row* rows;
    int count;
};

// ---- Kernel files (the directory is the real /proc/net unless a test points elsewhere) ----
// Files are read at most once per kernel tick, tables built and sorted at most once per tick.
void mib2_set_proc_dir(const char* dir);
// The processor-time clock (ns) that prices a file's read; null puts back the thread's own.
void mib2_set_cpu_clock(int64_t (*clock)());
// Forgets every file and table read so far: the next request reads the kernel again.
void mib2_cache_flush();
void mib2_tables_flush();
// Counter `name` of section `section` ("Icmp", "InErrors") of the snmp file, taken by its
// header name; noSuchName when the file, section or field is missing.
int proc_snmp_counter(const char* section, const char* name, uint32_t* value);
// Lines after `skip` lines; -1 when the file cannot be opened.
int proc_count_lines(const char* file, int skip);
// Interface index of a device name: its 1-based line after the two header lines of the
// dev file; -1 when absent.
int netdev_index(const char* name);
// Field 0: the name; field k: the k-th number after the colon (low 32 bits).
bool netdev_field(int number, int field, uint32_t* value, char* name, size_t name_size);

// ---- Rows ----
// Sorts rows by index (sub-identifier order).
void mib2_sort(Mib2Table* table);
int mib2_index_compare(const uint32_t* a, size_t a_len, const uint32_t* b, size_t b_len);
void mib2_free(Mib2Table* table);

// Table builders (rows unsorted; the caller sorts and frees).
void mib2_build_interfaces(Mib2Table* table);
void mib2_build_arp(Mib2Table* table, bool with_at_one);
void mib2_build_addresses(Mib2Table* table);
void mib2_build_routes(Mib2Table* table);
void mib2_build_sockets(Mib2Table* table, const char* file, bool tcp);

// Registry operations of the six groups (sets answer readOnly).
extern const MibOps g_mib2_if_ops;
extern const MibOps g_mib2_at_ops;
extern const MibOps g_mib2_ip_ops;
extern const MibOps g_mib2_icmp_ops;
extern const MibOps g_mib2_tcp_ops;
extern const MibOps g_mib2_udp_ops;
void mib2_install();
