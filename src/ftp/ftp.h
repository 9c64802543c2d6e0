// The FTP server: tasks "ftpd" (port 21) and "ftpsd" (port 990, implicit TLS), its reply
// table and its registration once the address is up.
#pragma once
#include <cstdint>

constexpr int FTP_TASK_LIMIT = 8;    // control connections at a time per service
constexpr int FTP_TASK_STACK = 4096; // stack argument of the session tasks
constexpr uint16_t FTP_CONTROL_PORT = 21;
constexpr uint16_t FTPS_CONTROL_PORT = 990;

// Builds the replies that carry the support address (at network start).
void ftp_init_replies();
// Registers "ftpd" and, with a TLS provider, "ftpsd".
void ftp_services_register();
// Task body: `argument` -1 plain ("ftpd"), 1 implicit TLS ("ftpsd").
void ftpd_task(intptr_t socket, intptr_t argument);
