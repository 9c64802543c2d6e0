// The SNTP client: task "ntpd" keeps the time base (and the wall clock) set from the time
// server, and the configured time zone is applied as TZ.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kernel/kernel.h"

constexpr size_t SNTP_PACKET_SIZE = 48;
// Seconds from the NTP epoch (1900) to the Unix epoch.
constexpr uint32_t NTP_UNIX_OFFSET = 2208988800u;

struct SntpState {
    uint8_t request[SNTP_PACKET_SIZE]; // the last request sent
    uint32_t seconds = 0;              // transmit time of the last accepted answer (NTP era)
    uint32_t fraction = 0;
    Ticks ticks = 0; // tick count when it was accepted; 0 = never
    int64_t unix_seconds = 0;
    int32_t unix_microseconds = 0; // stays 0
};

// Fills the request for the given current time (client, version 3).
void sntp_fill_request(SntpState* state, int64_t unix_seconds, uint32_t microseconds);
// Sends one request to the time server's IPv4 address over the socket; 1 on success.
struct Socket;
int sntp_request(SntpState* state, Socket* socket);
// Checks a reply against the last request and, when taken, sets the time base and the
// wall clock; 1 when set.
int sntp_set_time(SntpState* state, const uint8_t* reply, size_t length);
// The checks and the time base of sntp_set_time without touching the wall clock.
int sntp_accept(SntpState* state, const uint8_t* reply, size_t length);
// Unix seconds of an NTP seconds value; values below 2^31 belong to the era starting 2036.
int64_t ntp_to_unix(uint32_t ntp_seconds);

// Starts "ntpd" when `sntp` is on and sets TZ from `time_zone` (or `sntp_tzone`).
void timezone_apply();
void ntpd_task(intptr_t, intptr_t);
// A time server a DHCP server hands out: stored as sntp_server while none is configured; true
// when stored.
bool sntp_offer_server(const uint8_t address[4]);
// A time offset (seconds east of UTC) a DHCP server hands out: stored in whole hours as
// sntp_tzone while that is 0; true when stored.
bool sntp_offer_time_offset(int32_t seconds);
