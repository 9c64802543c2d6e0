// Fuzzes an FTP control connection as the task runs it (login states, TYPE, MODE, STRU, PBSZ,
// PROT, SITE, the transfer commands without a data connection) and the lines of an uploaded
// parameter file. Commands that open sockets or start TLS (PORT, EPRT, PASV, EPSV, AUTH,
// SITE STP) are left out of the script: their arguments are fuzzed by fuzz_ftp_command.
// The first byte picks the part (bit 0: a parameter file) and a device password (bit 1);
// the rest is what the client sends, in chunks whose sizes its bytes pick.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fake_peer.h"
#include "ftp/ftp_replies.h"
#include "ftp/ftp_session.h"
#include "fuzz_jobs.h"

namespace {

bool opens_socket(const FtpCommand& cmd) {
    for (const char* verb : {"PORT", "EPRT", "PASV", "EPSV", "AUTH"})
        if (ftp_word_is(cmd.verb, verb)) return true;
    return ftp_word_is(cmd.verb, "SITE") && strncasecmp(cmd.arg1, "STP", 3) == 0;
}

// The script without the lines of commands that would open sockets.
std::string session_script(const uint8_t* data, size_t size) {
    std::string script;
    size_t start = 0;
    while (start < size) {
        const void* nl = memchr(data + start, '\n', size - start);
        size_t end = nl ? static_cast<size_t>(static_cast<const uint8_t*>(nl) - data) + 1 : size;
        // The line as the session reads it: up to its LF, cut like the session's buffer.
        size_t length = end - start;
        FtpCommand cmd;
        ftp_parse_command(reinterpret_cast<const char*>(data + start),
                          length < FTP_LINE_MAX ? length : FTP_LINE_MAX, &cmd);
        if (!opens_socket(cmd)) script.append(reinterpret_cast<const char*>(data + start), length);
        start = end;
    }
    return script;
}

bool names_socket_command(const std::string& script) {
    std::string lower(script);
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    for (const char* verb : {"port", "eprt", "pasv", "epsv", "auth", "stp"})
        if (lower.find(verb) != std::string::npos) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_jobs_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    uint8_t flags = data[0];
    params_defaults();
    g_params.job_rcvtmout = 1;
    if (flags & 2) params_set("passwd", "admin", 1);
    ++data;
    --size;
    FtpSession session;
    if (flags & 1) {
        FakeStream upload(fuzz_chunks(data, size));
        int reply = ftp_read_params(&session, &upload.st);
        if (reply != FR_PARAMETERS_WRITTEN && reply != FR_PARAMETERS_NOT_WRITTEN) __builtin_trap();
        return 0;
    }
    std::string script = session_script(data, size);
    // The session may cut lines where the filter did not (CR, NUL, its buffer): an input that
    // still names such a command anywhere is left out, or the target would wait on a socket.
    if (names_socket_command(script)) return 0;
    FakePeer peer(fuzz_chunks(reinterpret_cast<const uint8_t*>(script.data()), script.size()));
    peer.attach(&session);
    ftp_process(&session, 0);
    if (session.login_state < LOGIN_NEED_USER || session.login_state > LOGIN_DONE) __builtin_trap();
    ftp_session_end(&session, false);
    return 0;
}
