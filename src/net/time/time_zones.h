// The built-in time-zone table: zones chosen by display name and applied as POSIX TZ values.
#pragma once
#include <cstdint>

struct TimeZoneEntry {
    const char* offset;   // POSIX offset ("-1", "9:30"); a group header holds "UTC+1:00" here
    const char* standard; // standard abbreviation; null on a header row
    const char* daylight; // daylight abbreviation, or null
    const char* rule;     // POSIX daylight rule ("M3.5.0,M10.5.0"), or null
    const char* region;   // present exactly when there is a rule
};

// The rows in their order, ended by an empty row; tz_count() rows before it.
const TimeZoneEntry* tz_table();
int tz_count();
// Texts of a row, written into one shared buffer (each call overwrites the previous result).
const char* tz_display_name(const TimeZoneEntry* row);
const char* tz_posix_string(const TimeZoneEntry* row);
// The first zone row whose display name is name (header rows never match), or null.
const TimeZoneEntry* tz_find(const char* name);
// The zone chosen by the legacy hour offset, or "" for an offset without one.
const char* tz_name_for_offset(int32_t hours);
// The TZ value for a time_zone text: its row's POSIX string, or null (UTC) when unknown.
// Sets TZ (or clears it) and calls tzset.
void tz_apply(const char* time_zone);
