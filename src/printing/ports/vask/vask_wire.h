// What the VASK card's kernel driver offers: its channel device files and the ioctls that set
// the queue limits of a channel. Shared with the device simulator.
#pragma once
#include <sys/ioctl.h>

// The printer's IEEE 1284.4 channels as device files.
#define VASK_DEV_DIR "/dev/dot4/vask/"
constexpr const char* VASK_DEV_CONTROL = VASK_DEV_DIR "control";
constexpr const char* VASK_DEV_PRINT = VASK_DEV_DIR "print";
constexpr const char* VASK_DEV_HTTP = VASK_DEV_DIR "http";
constexpr const char* VASK_DEV_SNMP_H2P = VASK_DEV_DIR "snmp-h2p";
constexpr const char* VASK_DEV_SNMP_P2H = VASK_DEV_DIR "snmp-p2h";
constexpr const char* VASK_DEV_TRAP_P2H = VASK_DEV_DIR "trap-p2h";
constexpr const char* VASK_DEV_STREAM = VASK_DEV_DIR "stream";

// Queue limits of a channel (bytes, an int argument): host-to-printer and printer-to-host of a
// stream channel, host-to-printer of the print channel.
constexpr unsigned long VASK_SET_CCH2P_QLIMIT = _IOW('D', 5, int);
constexpr unsigned long VASK_SET_CCP2H_QLIMIT = _IOW('D', 7, int);
constexpr unsigned long VASK_SET_DCH2P_QLIMIT = _IOW('D', 9, int);
