// The service table and the name tables of the IPsec files.
#include "net/ipsec/ipsec.h"

// Fixed names and numbers for the IPsec files and value checks. Row order matters:
// for_each_service walks these rows, so a stored list "LPR,IPP" still yields IPP first.
const IpsecService IPSEC_SERVICES[IPSEC_SERVICE_COUNT] = {
    {"ALL", 0, 0},       {"IPP", 6, 631},   {"LPR", 6, 515},
    {"ICMP", 1, 0},      {"SNMP", 17, 161}, {"Socketprinting", 6, 0},
    {"ThinPrint", 6, 0}, {"HTTP", 6, 80},   {"SNTP", 17, 123},
};

const char* const IPSEC_PH1_ENCRYPTION[3] = {"des", "3des", "aes"};
const char* const IPSEC_PH1_HASH[2] = {"md5", "sha1"};
// The empty entry at 0 lets a group number index directly: 2 gives "modp1024".
const char* const IPSEC_DH_GROUPS[9] = {"",         "modp768",  "modp1024", "modp1536", "modp2048",
                                        "modp3072", "modp4096", "modp6144", "modp8192"};
const char* const IPSEC_MULTICAST_GROUPS[8] = {"224.0.0.1",  "224.0.0.251",    "224.0.1.22",
                                               "224.0.1.60", "224.0.1.35",     "224.0.1.55",
                                               "224.0.2.3",  "239.255.255.253"};
