// The USB device server: remote clients list, claim, configure and drive the USB devices of
// the eight USB port slots over TCP port 9200. Dormant until srvStart; each connection runs on
// a thread of the host transport.
#pragma once
#include "usbsrv/host_transport.h"

// Initialises the USB device manager, starts the device scan and the listener; 0, or -1 when
// the port cannot be opened. Runs on the daemon thread, in a task.
int srvStart();
// Ends every connection (their claims are released) and closes the listener.
void srvStop();
// The body of a connection's thread.
int srvConnectionLoop(HostConn* conn);
// Data-ready callback of a connection: one request. Negative ends the connection.
int srvDispatch(HostConn* conn);
