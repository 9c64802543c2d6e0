// Rule records shared by the IPv4 and IPv6 halves of the kernel filter.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint8_t FILTER_TCP_FLAGS_MASK = 0x17; // FIN, SYN, RST, ACK
constexpr uint8_t FILTER_TCP_SYN = 0x02;        // a new connection: SYN alone

struct FilterRule {
    uint32_t source = 0;      // IPv4 source (network order)
    uint32_t source_mask = 0; // 0: any source
    const char* in_interface = nullptr;
    bool tcp_syn_only = false; // only new TCP connections
    bool accept = true;        // ACCEPT, else DROP
};

// Offsets of a rule's target and of the next rule, from the start of the entry.
struct FilterRuleTail {
    uint16_t target_offset;
    uint16_t next_offset;
};
// Sets an entry's input interface and its mask (nothing for a null name).
void filter_rule_iniface(char* iniface, unsigned char* iniface_mask, const char* name);
// Writes, from `offset` on, the "tcp" match of new connections when the rule asks for it and
// then the ACCEPT or DROP target.
FilterRuleTail filter_rule_tail(unsigned char* bytes, size_t offset, const FilterRule& rule);

int ipfilter4_flush();
int ipfilter4_append(const FilterRule* rules, int count);
int ipfilter6_flush();
int ipfilter6_append(const FilterRule* rules, int count);
// The rules that accept the sender entries (texts not empty, not beginning with "*").
int ipfilter_sender_rules(FilterRule* out, int capacity);
