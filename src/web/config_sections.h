// Pieces several configuration pages share: the port tests, the address origin text, the
// time-zone select and the SMTP settings section.
#pragma once

struct RowContext;

// Whether printer port index (0-based) is a ZELO port.
bool config_port_is_zelo(int index);
// Who set the IPv4 address, as the pages show it.
const char* config_ip_set_by_text(int code);
// The time-zone row: groups per UTC offset, the stored zone selected.
void config_time_zone_row(const RowContext& context);
// The SMTP settings of the mail and mail notification pages.
void smtp_settings_section(const RowContext& context);
