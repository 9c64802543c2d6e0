// Fuzzes an LPD connection as the task runs it: the command loop and its states (receive-job,
// control files, data files, abort, queue state, removal) over a scripted client. The printer
// port has no device: a data file's job ends as soon as it would print. The input is what the
// client sends, handed out in chunks whose sizes its bytes pick.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fake_peer.h"
#include "fuzz_jobs.h"
#include "printing/protocols/lpd.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_jobs_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FakePeer peer(fuzz_chunks(data, size));
    LpdSession session;
    lpd_session_init(&session);
    peer.attach(&session.stream);
    lpd_session(&session);
    if (session.state < LPD_CONNECTED || session.state > LPD_RCV_DATAFILE) __builtin_trap();
    if (strlen(session.queue) >= LPD_NAME_SIZE || strlen(session.control_file) >= LPD_NAME_SIZE ||
        strlen(session.data_file) >= LPD_NAME_SIZE)
        __builtin_trap();
    lpd_session_end(&session);
    if (session.job || session.stream.socket) __builtin_trap();
    return 0;
}
