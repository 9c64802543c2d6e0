// The client's packet filter, a classic BPF program over the IPv4 header and the UDP header.
#include "net/dhcp/dhcp_filter.h"

#include <linux/filter.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "net/dhcp/dhcp.h"

bool dhcp_attach_filter(int fd) {
    // A jump skips that many instructions: a frame failing the protocol or the fragment test
    // goes to the refusing return at the end.
    static sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9), // protocol
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_UDP, 0, 6),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 6),              // flags and fragment offset
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x3FFF, 4, 0), // more to come, or an offset
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),             // header length
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 2),              // UDP destination port
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, DHCP_CLIENT_PORT, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFF),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}
