// Fuzzes the MIB-II readers of the kernel's network files: the input is cut at NUL bytes into
// the texts of "dev", "snmp", "arp", "route", "tcp" and "udp", and every group is walked with
// get-next and asked with get, so each scanner and table builder sees arbitrary text. The texts
// are written as files of a scratch folder that stands for /proc/net.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "snmp/mib.h"
#include "snmp/mib2.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

constexpr const char* kFiles[] = {"dev", "snmp", "arp", "route", "tcp", "udp"};
constexpr int WALK_STEPS = 400;

// The scratch folder (a plain array: it outlives the exit handler that removes it).
char g_dir[] = "/tmp/fuzz-procXXXXXX";

std::string path_of(const char* name) {
    return std::string(g_dir) + "/" + name;
}

void remove_proc_dir() {
    for (const char* file : kFiles)
        remove(path_of(file).c_str());
    remove(g_dir);
}

// Made once and given to the readers; removed at exit.
bool prepared() {
    check(mkdtemp(g_dir) != nullptr);
    mib2_install();
    mib2_set_proc_dir(g_dir);
    atexit(remove_proc_dir);
    return true;
}

void write_file(const char* name, const uint8_t* text, size_t length) {
    FILE* f = fopen(path_of(name).c_str(), "w");
    check(f != nullptr);
    check(fwrite(text, 1, length, f) == length);
    fclose(f);
}

SnmpOid oid_of(const char* dotted) {
    SnmpOid oid{};
    oid.length = static_cast<uint8_t>(mib_oid_from_text(dotted, oid.content, SNMP_OID_MAX));
    return oid;
}

// Walks from the interfaces group to the end of udp: every answer lies after its request.
void walk() {
    SnmpOid oid = oid_of("1.3.6.1.2.1.2");
    SnmpOid end = oid_of("1.3.6.1.2.1.8");
    SnmpValue value;
    for (int step = 0; step < WALK_STEPS; ++step) {
        SnmpOid before = oid;
        if (mib_getnext(&oid, &value, 0) != SNMP_NO_ERROR) break;
        check(mib_oid_compare(oid.content, oid.length, before.content, before.length) > 0);
        check(value.length >= 0 && static_cast<size_t>(value.length) <= SNMP_VALUE_MAX);
        if (mib_oid_compare(oid.content, oid.length, end.content, end.length) >= 0) break;
        SnmpOid again = oid;
        SnmpValue got;
        mib_get(&again, &got, 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = prepared();
    (void)ready;
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    for (const char* file : kFiles) {
        const uint8_t* cut =
            static_cast<const uint8_t*>(memchr(p, 0, static_cast<size_t>(end - p)));
        const uint8_t* stop = cut ? cut : end;
        write_file(file, p, static_cast<size_t>(stop - p));
        p = cut ? cut + 1 : end;
    }
    mib2_cache_flush();
    walk();
    return 0;
}
