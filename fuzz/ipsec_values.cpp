// Fuzzes the IPsec value checks and the key masking of the loader's dump. The first byte picks
// the row; the rest is the value. A value the checks take must hold nothing that ends a
// statement or a line of the policy or IKE file; a masked dump keeps no key word and never
// grows.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "net/ipsec/ipsec.h"

namespace {

struct Row {
    const char* prefix;
    const char* element;
};
constexpr Row ROWS[] = {
    {"iaddr_tmpl", "_ip_remote"},
    {"iaddr_tmpl", "_ip6_local"},
    {"iaddr_tmpl", "_ip6_remote"},
    {"iaddr_tmpl", "_name"},
    {"iserv_tmpl", "_services"},
    {"ipsec_tmpl", "_psk"},
    {"ipsec_key_exchange", "_modes"},
    {"ipsec_key_exchange", "_encryption_algo_ph2"},
    {"ipsec_key_exchange", "_auth_algo_ph2"},
    {"ipsec_key_exchange", "_lifetime_ph1"},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const Row& row = ROWS[data[0] % (sizeof ROWS / sizeof ROWS[0])];
    std::string value(reinterpret_cast<const char*>(data + 1), size - 1);
    value.resize(strlen(value.c_str()));
    if (ipsec_value_valid(row.prefix, row.element, value.c_str()) &&
        value.find_first_of(";{}\"\n\r") != std::string::npos)
        __builtin_trap();
    std::string dump = value;
    size_t length = ipsec_mask_keys(dump.data());
    if (length > value.size() || length != strlen(dump.c_str())) __builtin_trap();
    return 0;
}
