// The time-zone table (group headers and zones in display order) and the texts of its rows.
#include "net/time/time_zones.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// clang-format off
const TimeZoneEntry g_zones[] = {
    {"UTC-11:00", nullptr, nullptr, nullptr, nullptr},
    {"11", "NUT", nullptr, nullptr, nullptr},
    {"11", "SST", nullptr, nullptr, nullptr},
    {"11", "WST", nullptr, nullptr, nullptr},
    {"UTC-10:00", nullptr, nullptr, nullptr, nullptr},
    {"10", "CKT", nullptr, nullptr, nullptr},
    {"10", "HAST", "HADT", "M3.2.0,M11.1.0", "US"},
    {"10", "HST", nullptr, nullptr, nullptr},
    {"10", "TAHT", nullptr, nullptr, nullptr},
    {"10", "TKT", nullptr, nullptr, nullptr},
    {"UTC-9:00", nullptr, nullptr, nullptr, nullptr},
    {"9", "AKST", "AKDT", "M3.2.0,M11.1.0", "US"},
    {"9", "GAMT", nullptr, nullptr, nullptr},
    {"UTC-9:30", nullptr, nullptr, nullptr, nullptr},
    {"9:30", "MART", nullptr, nullptr, nullptr},
    {"UTC-8:00", nullptr, nullptr, nullptr, nullptr},
    {"8", "PST", nullptr, nullptr, nullptr},
    {"8", "PST", "PDT", "M4.1.0,M10.5.0", "Canada"},
    {"8", "PST", "PDT", "M4.1.0,M10.5.0", "Mexico"},
    {"8", "PST", "PDT", "M3.2.0,M11.1.0", "US"},
    {"UTC-7:00", nullptr, nullptr, nullptr, nullptr},
    {"7", "MST", "MDT", "M4.1.0,M10.5.0", "Canada"},
    {"7", "MST", "MDT", "M4.1.0,M10.5.0", "Mexico"},
    {"7", "MST", "MDT", "M3.2.0,M11.1.0", "US"},
    {"7", "MST", nullptr, nullptr, nullptr},
    {"UTC-6:00", nullptr, nullptr, nullptr, nullptr},
    {"6", "CST", nullptr, nullptr, nullptr},
    {"6", "CST", "CDT", "M4.1.0,M10.5.0", "Canada"},
    {"6", "CST", "CDT", "J120,J274", "Guatemala"},
    {"6", "CST", "CDT", "M5.1.0,M8.1.1", "Honduras"},
    {"6", "CST", "CDT", "M4.1.0,M10.5.0", "Mexico"},
    {"6", "CST", "CDT", "J120,M10.1.0", "Nicaragua"},
    {"6", "CST", "CDT", "M3.2.0,M11.1.0", "US"},
    {"6", "EAST", "EASST", "M10.2.0,M3.2.0", "Chile"},
    {"6", "GALT", nullptr, nullptr, nullptr},
    {"UTC-5:00", nullptr, nullptr, nullptr, nullptr},
    {"5", "ACT", nullptr, nullptr, nullptr},
    {"5", "COT", nullptr, nullptr, nullptr},
    {"5", "CST", "CDT", "M4.1.0,M10.5.0", "Cuba"},
    {"5", "ECT", nullptr, nullptr, nullptr},
    {"5", "EST", nullptr, nullptr, nullptr},
    {"5", "EST", "EDT", "M4.1.0,M10.5.0", "Bahamas"},
    {"5", "EST", "EDT", "M4.1.0,M10.5.0", "Canada"},
    {"5", "EST", "EDT", "M4.1.0,M10.5.0", "Haiti"},
    {"5", "EST", "EDT", "M4.1.0,M10.5.0", "TC"},
    {"5", "EST", "EDT", "M3.2.0,M11.1.0", "US"},
    {"5", "PET", nullptr, nullptr, nullptr},
    {"UTC-4:00", nullptr, nullptr, nullptr, nullptr},
    {"4", "AMT", nullptr, nullptr, nullptr},
    {"4", "AMT", "AMST", "J309,J56", "Brazil"},
    {"4", "AST", nullptr, nullptr, nullptr},
    {"4", "AST", "ADT", "M4.1.0,M10.5.0", "Canada"},
    {"4", "AST", "ADT", "M3.2.0,M11.1.0", "StJohns"},
    {"4", "AST", "ADT", "M4.1.0,M10.5.0", "Thule"},
    {"4", "AST", "ADT", "M3.2.0,M11.1.0", "US"},
    {"4", "BOT", nullptr, nullptr, nullptr},
    {"4", "CLT", "CLST", "M10.2.0,M3.2.0", "Chile"},
    {"4", "FKT", "FKST", "M9.1.0,M4.3.0", "Falklands"},
    {"4", "GYT", nullptr, nullptr, nullptr},
    {"4", "PYT", "PYST", "M10.3.0,M3.2.0", "Paraguay"},
    {"4", "VET", nullptr, nullptr, nullptr},
    {"UTC-3:30", nullptr, nullptr, nullptr, nullptr},
    {"3:30", "NST", "NDT", "M3.2.0,M11.1.0", "StJohns"},
    {"UTC-3:00", nullptr, nullptr, nullptr, nullptr},
    {"3", "ART", nullptr, nullptr, nullptr},
    {"3", "BRT", nullptr, nullptr, nullptr},
    {"3", "BRT", "BRST", "J309,J56", "Brazil"},
    {"3", "GFT", nullptr, nullptr, nullptr},
    {"3", "PMST", "PMDT", "M4.1.0,M10.5.0", "Canada"},
    {"3", "ROTT", nullptr, nullptr, nullptr},
    {"3", "SRT", nullptr, nullptr, nullptr},
    {"3", "UYT", "UYST", "M10.1.0,M3.2.0", "Uruguay"},
    {"3", "WGT", "WGST", "M3.5.0,M10.5.0", "EU"},
    {"UTC-2:00", nullptr, nullptr, nullptr, nullptr},
    {"2", "FNT", nullptr, nullptr, nullptr},
    {"2", "GST", nullptr, nullptr, nullptr},
    {"UTC-1:00", nullptr, nullptr, nullptr, nullptr},
    {"1", "AZOT", "AZOST", "M3.5.0,M10.5.0", "EU"},
    {"1", "CVT", nullptr, nullptr, nullptr},
    {"1", "EGT", "EGST", "M3.5.0,M10.5.0", "EU"},
    {"UTC+0:00", nullptr, nullptr, nullptr, nullptr},
    {"0", "GMT", nullptr, nullptr, nullptr},
    {"0", "GMT", "BST", "M3.5.0,M10.5.0", "EU"},
    {"0", "GMT", "IST", "M3.5.0,M10.5.0", "EU"},
    {"0", "WET", nullptr, nullptr, nullptr},
    {"0", "WET", "WEST", "M3.5.0,M10.5.0", "EU"},
    {"UTC+1:00", nullptr, nullptr, nullptr, nullptr},
    {"-1", "CET", nullptr, nullptr, nullptr},
    {"-1", "CET", "CEST", "M3.5.0,M10.5.0", "EU"},
    {"-1", "CET", "CEST", "M3.5.0,M10.5.0", "Tunisia"},
    {"-1", "WAT", nullptr, nullptr, nullptr},
    {"-1", "WAT", "WAST", "M9.1.0,M4.1.0", "Namibia"},
    {"UTC+2:00", nullptr, nullptr, nullptr, nullptr},
    {"-2", "CAT", nullptr, nullptr, nullptr},
    {"-2", "EET", nullptr, nullptr, nullptr},
    {"-2", "EET", "EEST", "M4.5.5,M9.5.4", "Egypt"},
    {"-2", "EET", "EEST", "M3.5.0,M10.5.0", "EU"},
    {"-2", "EET", "EEST", "M3.5.4,M10.5.5", "Jordan"},
    {"-2", "EET", "EEST", "M3.5.0,M10.5.0", "Lebanon"},
    {"-2", "EET", "EEST", "J91,M10.3.5", "Palestine"},
    {"-2", "EET", "EEST", "M3.5.0,M10.5.0", "Russia"},
    {"-2", "EET", "EEST", "J91,J274", "Syria"},
    {"-2", "IST", "IDT", "M3.4.5,J259", "Zion"},
    {"-2", "SAST", nullptr, nullptr, nullptr},
    {"UTC+3:00", nullptr, nullptr, nullptr, nullptr},
    {"-3", "AST", nullptr, nullptr, nullptr},
    {"-3", "AST", "ADT", "J91,J274", "Iraq"},
    {"-3", "EAT", nullptr, nullptr, nullptr},
    {"-3", "MSK", "MSD", "M3.5.0,M10.5.0", "Russia"},
    {"-3", "SYOT", nullptr, nullptr, nullptr},
    {"-3", "VOLT", "VOLST", "M3.5.0,M10.5.0", "Russia"},
    {"UTC+3:30", nullptr, nullptr, nullptr, nullptr},
    {"-3:30", "IRST", "IRDT", "J81,J265", "Iran"},
    {"UTC+4:00", nullptr, nullptr, nullptr, nullptr},
    {"-4", "AMT", "AMST", "M3.5.0,M10.5.0", "Russia"},
    {"-4", "AZT", "AZST", "M3.5.0,M10.5.0", "Azer"},
    {"-4", "GET", nullptr, nullptr, nullptr},
    {"-4", "GST", nullptr, nullptr, nullptr},
    {"-4", "MUT", nullptr, nullptr, nullptr},
    {"-4", "RET", nullptr, nullptr, nullptr},
    {"-4", "SAMT", "SAMST", "M3.5.0,M10.5.0", "Russia"},
    {"-4", "SCT", nullptr, nullptr, nullptr},
    {"UTC+4:30", nullptr, nullptr, nullptr, nullptr},
    {"-4:30", "AFT", nullptr, nullptr, nullptr},
    {"UTC+5:00", nullptr, nullptr, nullptr, nullptr},
    {"-5", "AQTT", nullptr, nullptr, nullptr},
    {"-5", "MVT", nullptr, nullptr, nullptr},
    {"-5", "ORAT", nullptr, nullptr, nullptr},
    {"-5", "PKT", nullptr, nullptr, nullptr},
    {"-5", "TFT", nullptr, nullptr, nullptr},
    {"-5", "TJT", nullptr, nullptr, nullptr},
    {"-5", "TMT", nullptr, nullptr, nullptr},
    {"-5", "UZT", nullptr, nullptr, nullptr},
    {"-5", "YEKT", "YEKST", "M3.5.0,M10.5.0", "Russia"},
    {"UTC+5:30", nullptr, nullptr, nullptr, nullptr},
    {"-5:30", "IST", nullptr, nullptr, nullptr},
    {"-5:30", "LKT", nullptr, nullptr, nullptr},
    {"UTC+5:45", nullptr, nullptr, nullptr, nullptr},
    {"-5:45", "NPT", nullptr, nullptr, nullptr},
    {"UTC+6:00", nullptr, nullptr, nullptr, nullptr},
    {"-6", "ALMT", nullptr, nullptr, nullptr},
    {"-6", "BDT", nullptr, nullptr, nullptr},
    {"-6", "BTT", nullptr, nullptr, nullptr},
    {"-6", "IOT", nullptr, nullptr, nullptr},
    {"-6", "KGT", nullptr, nullptr, nullptr},
    {"-6", "LKT", nullptr, nullptr, nullptr},
    {"-6", "MAWT", nullptr, nullptr, nullptr},
    {"-6", "NOVT", "NOVST", "M3.5.0,M10.5.0", "Russia"},
    {"-6", "OMST", "OMSST", "M3.5.0,M10.5.0", "Russia"},
    {"-6", "QYZT", nullptr, nullptr, nullptr},
    {"-6", "VOST", nullptr, nullptr, nullptr},
    {"UTC+6:30", nullptr, nullptr, nullptr, nullptr},
    {"-6:30", "CCT", nullptr, nullptr, nullptr},
    {"-6:30", "MMT", nullptr, nullptr, nullptr},
    {"UTC+7:00", nullptr, nullptr, nullptr, nullptr},
    {"-7", "CXT", nullptr, nullptr, nullptr},
    {"-7", "DAVT", nullptr, nullptr, nullptr},
    {"-7", "HOVT", "HOVST", "M3.5.6,M9.5.6", "Mongolia"},
    {"-7", "ICT", nullptr, nullptr, nullptr},
    {"-7", "KRAT", "KRAST", "M3.5.0,M10.5.0", "Russia"},
    {"-7", "WIT", nullptr, nullptr, nullptr},
    {"UTC+8:00", nullptr, nullptr, nullptr, nullptr},
    {"-8", "BNT", nullptr, nullptr, nullptr},
    {"-8", "CIT", nullptr, nullptr, nullptr},
    {"-8", "CST", nullptr, nullptr, nullptr},
    {"-8", "CT", nullptr, nullptr, nullptr},
    {"-8", "HKT", nullptr, nullptr, nullptr},
    {"-8", "IRKT", "IRKST", "M3.5.0,M10.5.0", "Russia"},
    {"-8", "MYT", nullptr, nullptr, nullptr},
    {"-8", "PHT", nullptr, nullptr, nullptr},
    {"-8", "SGT", nullptr, nullptr, nullptr},
    {"-8", "ULAT", "ULAST", "M3.5.6,M9.5.6", "Mongolia"},
    {"-8", "WST", nullptr, nullptr, nullptr},
    {"UTC+9:00", nullptr, nullptr, nullptr, nullptr},
    {"-9", "CHOT", "CHOST", "M3.5.6,M9.5.6", "Mongolia"},
    {"-9", "EIT", nullptr, nullptr, nullptr},
    {"-9", "JST", nullptr, nullptr, nullptr},
    {"-9", "KST", nullptr, nullptr, nullptr},
    {"-9", "PWT", nullptr, nullptr, nullptr},
    {"-9", "TLT", nullptr, nullptr, nullptr},
    {"-9", "YAKT", "YAKST", "M3.5.0,M10.5.0", "Russia"},
    {"UTC+9:30", nullptr, nullptr, nullptr, nullptr},
    {"-9:30", "CST", nullptr, nullptr, nullptr},
    {"-9:30", "CST", nullptr, "M10.5.0,M3.5.0", "South Australia"},
    {"UTC+10:00", nullptr, nullptr, nullptr, nullptr},
    {"-10", "ChST", nullptr, nullptr, nullptr},
    {"-10", "DDUT", nullptr, nullptr, nullptr},
    {"-10", "EST", nullptr, nullptr, nullptr},
    {"-10", "EST", nullptr, "M10.5.0,M3.5.0", "New South Wales"},
    {"-10", "EST", nullptr, "M10.1.0,M3.5.0", "Tasmania"},
    {"-10", "EST", nullptr, "M10.5.0,M3.5.0", "Victoria"},
    {"-10", "PGT", nullptr, nullptr, nullptr},
    {"-10", "SAKT", "SAKST", "M3.5.0,M10.5.0", "Russia"},
    {"-10", "TRUT", nullptr, nullptr, nullptr},
    {"-10", "VLAT", "VLAST", "M3.5.0,M10.5.0", "Russia"},
    {"-10", "YAPT", nullptr, nullptr, nullptr},
    {"UTC+10:30", nullptr, nullptr, nullptr, nullptr},
    {"-10:30", "LHST", nullptr, "M10.5.0,M3.5.0", "Lord Howe Island"},
    {"UTC+11:00", nullptr, nullptr, nullptr, nullptr},
    {"-11", "KOST", nullptr, nullptr, nullptr},
    {"-11", "MAGT", "MAGST", "M3.5.0,M10.5.0", "Russia"},
    {"-11", "NCT", nullptr, nullptr, nullptr},
    {"-11", "PONT", nullptr, nullptr, nullptr},
    {"-11", "SBT", nullptr, nullptr, nullptr},
    {"-11", "VUT", nullptr, nullptr, nullptr},
    {"UTC+11:30", nullptr, nullptr, nullptr, nullptr},
    {"-11:30", "NFT", nullptr, nullptr, nullptr},
    {"UTC+12:00", nullptr, nullptr, nullptr, nullptr},
    {"-12", "ANAT", "ANAST", "M3.5.0,M10.5.0", "Russia"},
    {"-12", "FJT", nullptr, nullptr, nullptr},
    {"-12", "GILT", nullptr, nullptr, nullptr},
    {"-12", "MHT", nullptr, nullptr, nullptr},
    {"-12", "NRT", nullptr, nullptr, nullptr},
    {"-12", "NZST", "NZDT", "M10.1.0,M3.3.0", "New Zealand"},
    {"-12", "PETT", "PETST", "M3.5.0,M10.5.0", "Russia"},
    {"-12", "TVT", nullptr, nullptr, nullptr},
    {"-12", "WAKT", nullptr, nullptr, nullptr},
    {"-12", "WFT", nullptr, nullptr, nullptr},
    {"UTC+12:45", nullptr, nullptr, nullptr, nullptr},
    {"-12:45", "CHAST", "CHADT", "M10.1.0,M3.3.0", "Chatham"},
    {"UTC+13:00", nullptr, nullptr, nullptr, nullptr},
    {"-13", "PHOT", nullptr, nullptr, nullptr},
    {"-13", "TOT", nullptr, nullptr, nullptr},
    {"UTC+14:00", nullptr, nullptr, nullptr, nullptr},
    {"-14", "LINT", nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
// clang-format on

char g_text[96]; // the shared result of tz_display_name and tz_posix_string

} // namespace

// Hands out the table itself, header rows and end row included. The rows are constant and live as
// long as the program, so a pointer to one stays valid. A walk can stop at the null offset of the
// end row or after tz_count() rows.
const TimeZoneEntry* tz_table() {
    return g_zones;
}

// The count comes from the array size, so a row added to the table is counted without a change
// here. The 1 taken off is the all-null end row. Header rows are included, so this is the number
// of list lines, not of zones, and valid indexes run from 0 to tz_count() - 1.
int tz_count() {
    return static_cast<int>(sizeof g_zones / sizeof g_zones[0]) - 1;
}

// Builds the text that tz_find compares, so its format is also the format of the names given to
// tz_apply. The row {"-1", "CET", "CEST", "M3.5.0,M10.5.0", "EU"} gives "CET/CEST (EU)", and
// {"11", "NUT"} with nulls after it gives just "NUT". The row must not be null or the end row,
// whose offset has no text to print.
const char* tz_display_name(const TimeZoneEntry* row) {
    if (!row->standard) { // a group header shows its offset text
        // The text is copied into the buffer although row->offset could be returned as it is, so
        // the result is in the same place for both kinds of row and follows the same overwrite
        // rule.
        snprintf(g_text, sizeof g_text, "%s", row->offset);
        return g_text;
    }
    // The slash and the daylight name appear together or not at all. A row can have a rule but no
    // daylight name: the South Australia row gives "CST (South Australia)", with no slash left
    // standing after CST.
    const char* slash = row->daylight ? "/" : "";
    const char* daylight = row->daylight ? row->daylight : "";
    // The rule decides whether the region is printed. Each table row with a rule also has a
    // region, so %s gets no null here; a new row must keep that pairing. The region is what tells
    // rows with the same abbreviations apart, such as "PST/PDT (Canada)" and "PST/PDT (US)".
    if (row->rule)
        snprintf(g_text, sizeof g_text, "%s%s%s (%s)", row->standard, slash, daylight, row->region);
    else
        snprintf(g_text, sizeof g_text, "%s%s%s", row->standard, slash, daylight);
    // The result lasts only until the next call of this function, tz_posix_string or tz_find,
    // which all write to g_text. A caller that needs two texts at once has to copy the first. The
    // single buffer also means that calls from several threads would overwrite each other.
    return g_text;
}

// Joins the fields in the order POSIX prescribes for TZ: standard name, offset, daylight name,
// rule. The offset has the POSIX sign, positive west of Greenwich, which is the reverse of the
// header texts: the zone under "UTC+1:00" holds "-1" and gives "CET-1CEST,M3.5.0,M10.5.0". A zone
// without a rule is only name and offset, as in "MART9:30".
const char* tz_posix_string(const TimeZoneEntry* row) {
    if (!row->standard) {
        // A header row is no zone and so has no TZ value; it gives an empty text here, unlike
        // tz_display_name, which shows its offset.
        g_text[0] = '\0';
        return g_text;
    }
    // POSIX expects a daylight name before the rule, so a row without one repeats its standard
    // name: the Tasmania row gives "EST-10EST,M10.1.0,M3.5.0". The clock still changes, by the
    // default one hour, since no daylight offset is given. In a rule, M10.1.0 is the first Sunday
    // of October, week 5 means the last one, and J81 is day 81 of the year with 29 February never
    // counted. Southern zones start late in the year and end early in it.
    if (row->rule)
        snprintf(g_text, sizeof g_text, "%s%s%s,%s", row->standard, row->offset,
                 row->daylight ? row->daylight : row->standard, row->rule);
    else
        snprintf(g_text, sizeof g_text, "%s%s", row->standard, row->offset);
    return g_text;
}

// Compares the name with the display text built afresh for each zone row, so case, spaces and
// region must match exactly. Some texts occur more than once: "EST" stands under both UTC-5:00 and
// UTC+10:00, and the search returns the first, with offset "5". Row order therefore decides what
// such a name means. The search overwrites g_text, so name must not point to a result of
// tz_display_name or tz_posix_string.
const TimeZoneEntry* tz_find(const char* name) {
    if (!name) return nullptr;
    // The null offset of the end row stops the loop. Testing standard first keeps header rows out,
    // so "UTC+1:00" finds nothing although tz_display_name would give that very text.
    for (const TimeZoneEntry* row = g_zones; row->offset; ++row)
        if (row->standard && strcmp(tz_display_name(row), name) == 0) return row;
    // An empty name ends up here too, because every zone row has a non-empty standard name.
    return nullptr;
}

// Maps whole hours east of UTC to a display name that tz_find knows, so the result can go straight
// to tz_apply. The sign is the opposite of the one in the table: -5 gives "EST/EDT (US)", whose
// row has offset "5". The results are literals rather than g_text, so later calls leave them
// intact. Each literal has to stay equal to the display text of its row; if a row is renamed, the
// lookup fails and the zone is lost without a message.
const char* tz_name_for_offset(int32_t hours) {
    switch (hours) {
    // The table has several zones at offset 0; this one has daylight time with the EU rule, like
    // the choices for 1 and 2.
    case 0:
        return "WET/WEST (EU)";
    case 1:
        return "CET/CEST (EU)";
    case 2:
        return "EET/EEST (EU)";
    // Negative hours are west of UTC. From -10 to -4 the choice is the row with the US rule,
    // although the table holds other regions for most of these offsets.
    case -10:
        return "HAST/HADT (US)";
    case -9:
        return "AKST/AKDT (US)";
    case -8:
        return "PST/PDT (US)";
    case -7:
        return "MST/MDT (US)";
    case -6:
        return "CST/CDT (US)";
    case -5:
        return "EST/EDT (US)";
    case -4:
        return "AST/ADT (US)";
    // The table has no US row at this offset or at -1, so both take the row with the EU rule.
    case -3:
        return "WGT/WGST (EU)";
    case -1:
        return "EGT/EGST (EU)";
    // Covers the offsets without a choice, such as -2, -11 and everything from 3 upwards. The
    // empty text matches no row in tz_find, so tz_apply then leaves TZ unset.
    default:
        return "";
    }
}

// Changes the time zone of the whole process: it finds the row by display name, turns it into a
// POSIX string and puts that in the environment. "PST/PDT (US)" sets TZ to
// "PST8PDT,M3.2.0,M11.1.0". The environment is shared, so no other thread should be reading or
// changing it meanwhile.
void tz_apply(const char* time_zone) {
    // Clearing comes first so that a null or unknown name, or a failed setenv, cannot leave the
    // zone of an earlier call in force.
    unsetenv("TZ");
    if (const TimeZoneEntry* row = tz_find(time_zone)) {
        // This overwrites the display text that tz_find left in g_text, which does no harm because
        // row points into the table and not into the buffer.
        const char* posix = tz_posix_string(row);
        // setenv stores its own copy, so g_text can be reused afterwards. %m prints the text of
        // errno, so nothing that could change errno may come between the two calls.
        if (setenv("TZ", posix, 1) != 0) fprintf(stderr, "setenv(TZ,%s): %m\n", posix);
    }
    // Must follow the change to TZ, and runs for an unknown name as well: the C library keeps the
    // zone it has already parsed, and localtime_r need not look at TZ again by itself.
    tzset();
}
