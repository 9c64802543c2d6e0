// Fuzzes the PJL status session's reply reader: the printer's bytes arrive in chunks of the
// sizes the input gives; a few jobs of the job table are tracked by id. Whatever the printer
// says, every text stays within its field and NUL-terminated, the reply buffer within its
// 8192 bytes, and every reader of the session answers within its buffer.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <string>

#include "fuzz_jobs.h"
#include "printing/status/pjl.h"

namespace {

void check_text(const char* text, size_t size) {
    if (strnlen(text, size) >= size) __builtin_trap();
}

void read_back(PJL_Parser* s) {
    char text[700];
    for (int code = 30; code <= 160; ++code) {
        if (code >= 150) break;                   // tray levels ask the printer again: no port here
        if (code == PJL_CODE_SET_ASSET) continue; // a request to the printer, not a reader
        PortTextBuffer b{text, sizeof text};
        int32_t number = 0;
        bool is_text = code == 30 || code == 31 || code == 32 || (code >= 36 && code <= 39) ||
                       code == 87 || code == 88 || code == 89 || code == 92 ||
                       (code >= 100 && code <= 133);
        if (is_text) {
            if (pjl_port_control(s, 0, code, reinterpret_cast<intptr_t>(&b)) == 0)
                check_text(text, sizeof text);
        } else {
            pjl_port_control(s, 0, code, reinterpret_cast<intptr_t>(&number));
        }
    }
    char media[32];
    for (int n = 0; n <= 4; ++n) {
        pjl_media_type(s, n, media, sizeof media);
        check_text(media, sizeof media);
        pjl_media_weight(s, n, media, sizeof media);
        check_text(media, sizeof media);
    }
    static char page[65536];
    TextOut out(page, sizeof page);
    pjl_table_html(s, out, s->in_trays);
    pjl_table_html(s, out, s->in_tray_status);
    char plain[256];
    if (pjl_table_text(s, plain, sizeof plain, s->papers, ", ") > int(sizeof plain))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        fuzz_jobs_init();
        for (uint32_t id = 1; id <= 3; ++id) {
            PrintJob* job = job_init(job_alloc(), 0);
            job->id = id;
            job->state = JOB_PROCESSING;
        }
        return true;
    }();
    (void)ready;
    static PJL_Parser session;
    pjl_session_create(&session, nullptr, 1);
    FuzzedDataProvider in(data, size);
    while (in.remaining_bytes() > 0) {
        size_t chunk = in.ConsumeIntegralInRange<size_t>(1, 9000);
        std::string bytes = in.ConsumeBytesAsString(chunk);
        pjl_receive(&session, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        if (session.reply_length < 0 || size_t(session.reply_length) > PJL_REPLY_MAX)
            __builtin_trap();
        if (session.tracked_count < 0 || session.tracked_count > PJL_JOB_SLOTS) __builtin_trap();
    }
    check_text(session.serial, sizeof session.serial);
    check_text(session.firmware, sizeof session.firmware);
    check_text(session.engine, sizeof session.engine);
    check_text(session.asset, sizeof session.asset);
    for (const PjlDisplayLine& line : session.display)
        check_text(line.text, sizeof line.text);
    read_back(&session);
    return 0;
}
