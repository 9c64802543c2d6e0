// Pieces the IPsec file writers share: the templates a rule uses and the walk over its
// services in table order.
#pragma once
#include <cstring>
#include <string>

#include "net/ipsec/ipsec.h"
#include "params/params.h"

enum class IpFamily { V4, V6 };

// What one rule refers to (null where its number is 0 or out of range).
struct RuleView {
    const IpsecRule* rule;
    const IaddrTmpl* address;
    const IservTmpl* services;
    const IpsecTmpl* sa;
    const IpsecKeyExchange* key_exchange;
};
RuleView rule_view(const ParamRecord& p, int rule);

// Calls each(service row, port) for every row of the service table in order and every name
// of the list equal to the row's name; Socketprinting once per logical printer with its raw
// port, ThinPrint with the ThinPrint port.
template <typename Each> void for_each_service(const ParamRecord& p, const char* list, Each each) {
    if (!list) return;
    for (const IpsecService& row : IPSEC_SERVICES) {
        std::string rest = list;
        size_t start = 0;
        while (start <= rest.size()) {
            size_t comma = rest.find(',', start);
            size_t end = comma == std::string::npos ? rest.size() : comma;
            if (rest.compare(start, end - start, row.name) == 0) {
                if (strcmp(row.name, "Socketprinting") == 0) {
                    for (const LpParams& lp : p.lp)
                        each(row, static_cast<int>(lp.tcp_port));
                } else {
                    each(row, strcmp(row.name, "ThinPrint") == 0 ? p.tp_port : row.port);
                }
            }
            start = end + 1;
        }
    }
}

// Whether an address text names one host: no "/len", or len of 32 or more (IPv4), 64 or
// more (IPv6).
bool names_host(const char* text, IpFamily family);
// The remote of a rule's address template in one family, when set and well formed.
const char* rule_remote(const RuleView& view, IpFamily family);
// A text that holds a number of 600 or more.
bool lifetime_given(const char* text);
// "%s" into a string.
void append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
