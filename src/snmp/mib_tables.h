// Internals shared by the registry and the agent's own tables.
#pragma once
#include <cstdint>

#include "snmp/mib.h"

// The private subtree's table as built by snmp_init.
MibVar* mib_table_private(uint32_t* count);
// Shows the wireless rows of the private subtree while a Wi-Fi source is installed.
void mib_wifi_rows_show();
// ipAdEntIfIndex.<own address>, answered by mib_get when the ip group has no such row.
void mib_set_ip_index_oid(const SnmpOid& oid);
// Host Resources and Printer MIB rows of the printer ports.
void mib_printer_tables_build();
// Subtrees answered by the printer of the request's port with OIDs relative to the subtree:
// the HP printer subtree, and Host Resources and the Printer MIB once an HP printer is known.
extern const MibOps g_mib_printer_relative_ops;
// Subtrees the printer of the request's port answers first, the local table after it.
extern const MibOps g_mib_printer_first_ops;
