// Command line of the daemon.
#include "runtime/system.h"

#include "runtime/log_file.h"

#include <cstdlib>
#include <unistd.h>

// Holds the daemon's settings and fills them from the command line. options_parse stores interface
// names and ports in g_options, hands the -I text out through address_out and opens the log file;
// a bad option ends the process with the usage text. options_initial_address turns the text in
// g_options.initial_ip into four bytes.
DaemonOptions g_options;
FILE* g_log_stream = stdout;
StartArguments g_start_arguments;

static void usage_exit(const char* program) {
    // Prints the current settings, so "-p 8080" before a bad option shows 8080 as the default.
    fprintf(stderr,
            "usage: %s \n\t\t [-d debug_flags]\n\t\t [-i interface] default:%s\n\t\t [-w "
            "wlan_interface] default:%s\n\t\t [-W force wlan interfaces as primary\n\t\t [-o "
            "logfile]\n\t\t [-I <ip-addr>]\n\t\t [-p <http-port, default:%d>]\n\t\t [-P "
            "<https-port, default:%d>]\n\t\t [-x i386 free global paramater]\n\t\t [-y i386 free "
            "global paramater]\n\t\t [-s i386 print SPage]\n\t\t [-S i386 print long SPage]\n",
            program, g_options.wired_if, g_options.wireless_if, g_options.http_port,
            g_options.https_port);
    exit(-1);
}

void options_parse(int argc, char** argv, const char** address_out) {
    int c;
    opterr = 0; // the usage text is the only complaint
    while ((c = getopt(argc, argv, "d:i:w:I:ho:p:P:x:y:sSWU")) != -1) {
        switch (c) {
        case 'd':
            break;
        case 'i':
            // Keeps a pointer into argv, not a copy, so argv must stay unchanged.
            g_options.wired_if = optarg;
            break;
        case 'w':
            g_options.wireless_if = optarg;
            break;
        case 'I':
            *address_out = optarg;
            break;
        case 'o':
            // Takes effect at once: once the file is open, a usage text caused by a later option
            // goes there too.
            log_file_open(optarg);
            break;
        case 'p':
            g_options.http_port = atoi(optarg);
            break;
        case 'P':
            g_options.https_port = atoi(optarg);
            break;
        case 'U':
            g_options.usb_server = true;
            break;
        default:
            usage_exit(argv[0]);
        }
    }
}

bool options_initial_address(uint8_t address[4]) {
    unsigned a, b, c, d;
    const char* text = g_options.initial_ip;
    // "10.0.0" yields only three numbers and is refused.
    if (!text || sscanf(text, "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return false;
    if (a > 255 || b > 255 || c > 255 || d > 255) return false;
    address[0] = uint8_t(a);
    address[1] = uint8_t(b);
    address[2] = uint8_t(c);
    address[3] = uint8_t(d);
    return true;
}
