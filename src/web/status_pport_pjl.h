// The rows of status/pport.html that show what the ports' PJL status sessions keep.
#pragma once
#include "web/status_frame.h"

// Shown when some connected port has a PJL status session and brand class 8.
bool pjl_extended_shown(int ports);
// The separator row before the printer emulation (extended PJL data only).
void put_pjl_separator(StatusPageOut& p, int ports);
// " %s " of the session's firmware text, for the firmware row of a port without another source.
void put_pjl_firmware(StatusPageOut& p, int port);
// Engine version and asset number rows (extended), or the engine version row alone.
void put_pjl_version_rows(StatusPageOut& p, int ports, bool extended);
// Tray, paper, toner and media rows (extended).
void put_pjl_tables(StatusPageOut& p, int ports);
