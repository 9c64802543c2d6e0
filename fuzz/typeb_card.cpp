// Fuzzes what the Type-B card port reads from the card and its printer: operator-command
// answers fed in pieces, the printer's SNMP traps, bare SNMP replies on the mib channel, and
// the status text and card information readers. Nothing is read past what arrived, and an
// answer longer than the card may send is never taken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "printing/ports/typeb/typeb_port.h"

namespace {

void check_answer(const uint8_t* data, size_t size) {
    TypeBAnswer answer;
    size_t at = 0;
    size_t piece = size > 0 ? (data[0] % 7) + 1 : 1;
    while (at < size && answer.state != ANSWER_COMPLETE) {
        size_t n = size - at < piece ? size - at : piece;
        size_t used = typeb_answer_feed(&answer, data + at, n);
        if (used > n) abort();
        at += used;
        if (used < n) break;
    }
    size_t usable = typeb_answer_usable(&answer);
    if (usable > TYPEB_ANSWER_MAX || (usable > 0 && answer.overflow)) abort();
}

void each_binding(const TypeBTrap* trap, int index, const TypeBTrapBinding* binding, void*) {
    if (binding->oid.length > SNMP_OID_MAX) abort();
    typeb_panel_action(trap, index, binding);
}

void check_texts(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    const char* c = text.c_str();
    typeb_status_word_text(c);
    typeb_state_name(c);
    typeb_status_quad(c);
    for (int n = 0; n < 5; ++n) {
        typeb_paper_source_name(int(typeb_paper_item(c, n, 0)));
        typeb_paper_item(c, n, 1);
    }
    char program[16];
    int length = typeb_info_program(c, program, sizeof program);
    if (length >= int(sizeof program)) abort();
    typeb_info_has_d4(c);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check_answer(data, size);
    TypeBTrap trap;
    typeb_trap_decode(data, size, &trap, each_binding, nullptr);
    SnmpOid oid;
    SnmpValue value;
    for (int type : {SNMP_PDU_GET, SNMP_PDU_GET_NEXT})
        snmp_pdu_reply(data, size, 1, type, &oid, &value);
    check_texts(data, size);
    return 0;
}
