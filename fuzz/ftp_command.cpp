// FTP command lines: the parser, the PORT and EPRT arguments and the replies built from them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ftp/ftp_command.h"
#include "ftp/ftp_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FtpCommand cmd;
    ftp_parse_command(reinterpret_cast<const char*>(data), size, &cmd);
    uint32_t addr;
    uint16_t port;
    ftp_parse_port(cmd.rest, &addr, &port);
    sockaddr_storage peer;
    ftp_parse_eprt(cmd.arg1, &peer);
    ftp_idle_seconds(cmd.arg2);
    if (strlen(cmd.verb) >= 3) ftp_stp_port(cmd.verb);
    char out[1024];
    ftp_reply_format(out, sizeof out, FR_OPENING_DATA, {cmd.verb, cmd.arg1, cmd.arg2, cmd.rest});
    ftp_reply_format(out, sizeof out, static_cast<int>(size % FR_COUNT), {cmd.arg1});
    return 0;
}
