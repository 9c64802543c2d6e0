// Internals shared by the registry and the agent's own tables.
#pragma once
#include <cstdint>

#include "snmp/mib.h"

// The private subtree's table as built by snmp_init.
MibVar* mib_table_private(uint32_t* count);
// ipAdEntIfIndex.<own address>, answered by mib_get when the ip group has no such row.
void mib_set_ip_index_oid(const SnmpOid& oid);
// Host Resources and Printer MIB rows of the printer ports.
void mib_printer_tables_build();
