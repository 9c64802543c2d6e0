// The serial printer port: construction with the line settings, the write queue and the
// dispatcher callback that moves bytes to and from the device.
#include "printing/ports/serial/serial_port.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include "io/net.h"
#include "platform/board_io.h"
#include "platform/platform.h"
#include "printing/ports/record_queue.h"

namespace {

constexpr uint32_t EV_LINE_GONE = EV_PORT_IO | EV_JOB_CANCEL; // ends every writer's wait

SerialPort* as_serial(PeripheralIO* p) {
    return static_cast<SerialPort*>(p);
}

void close_device(SerialPort* s) {
    devio_close(s->fd);
    s->fd = -1;
}

// Serial line switch of the board, set from bit 0 of `mcr_setup` where the board has one.
void set_line_switch(SerialPort* s) {
    s->board_fd = devio_open("/dev/gpio", O_WRONLY);
    if (s->board_fd < 0) return;
    if (devio_ioctl_value(s->board_fd, GPIO_SERIAL_SWITCH_PROBE, 0) < 0) return;
    devio_ioctl_value(s->board_fd, GPIO_SERIAL_SWITCH_SET, (g_params.mcr_setup & 1) ? 1 : 0);
}

void attach_to_dispatcher(SerialPort* s) {
    if (!s->socket) s->socket = new Socket();
    Socket* sock = s->socket;
    sock->fd = s->fd;
    sock->device = 1;
    sock->callback = serial_io_callback;
    sock->callback_data = s;
    dispatcher_add_socket(net_dispatcher(), sock);
    set_readfds(net_dispatcher(), s->fd);
}

// Takes the device out of the dispatcher and closes it; the Socket is kept for a reopen. Safe
// from the device's own callback: the dispatcher's walk has already stepped past it.
void close_line(SerialPort* s) {
    NetDispatcher* d = net_dispatcher();
    clr_readfds(d, s->fd);
    clr_writefds(d, s->fd);
    s->write_wanted = false;
    if (s->socket) {
        dispatcher_remove_socket(d, s->socket);
        s->socket->fd = -1;
    }
    close_device(s);
}

// Opens the device with the line settings of the port's parameters and hands it to the
// dispatcher; on failure the descriptor stays -1.
void open_line(SerialPort* s) {
    s->fd = devio_open(s->path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (s->fd < 0) {
        // Jobs for the port wait until the device opens: say once why it does not.
        if (errno != s->open_error)
            fprintf(stderr, "%s cannot be opened: %s; its jobs wait\n", s->path, strerror(errno));
        s->open_error = errno;
        return;
    }
    s->open_error = 0;
    if (tcgetattr(s->fd, &s->saved) != 0) {
        close_device(s);
        return;
    }
    int block = (s->port_index >= 0 && s->port_index < PORT_COUNT) ? s->port_index : 0;
    serial_line_settings(s->saved, g_params.pp[block], &s->settings);
    if (tcsetattr(s->fd, TCSANOW, &s->settings) != 0) {
        close_device(s);
        return;
    }
    s->read_failed = false;
    attach_to_dispatcher(s);
}

void serial_connect(PeripheralIO* p, intptr_t arg) {
    SerialPort* s = as_serial(p);
    if (s->fd < 0) open_line(s); // a line that hung up: the device may be back
    pio_base_connect(p, arg);
    p->connected = s->fd >= 0 ? 1 : 0;
}

void serial_disconnect(PeripheralIO* p) {
    record_queue_clear(as_serial(p));
    p->connected = 0;
    // A writer waiting for room or for the queue to empty learns that the device went away.
    if (p->owner_task >= 0) task_signal(p->owner_task, EV_JOB_CANCEL);
    pio_base_disconnect(p);
}

void write_step(SerialPort* s);

int serial_control(PeripheralIO* p, int handle, int code, intptr_t arg) {
    if (code == PCTL_STATUS_WORD) {
        if (!arg) return -1;
        *reinterpret_cast<int32_t*>(arg) = 0; // a serial printer reports no errors
        return 0;
    }
    if (code == PCTL_STATUS_TEXT) {
        auto* out = reinterpret_cast<PortTextBuffer*>(arg);
        if (!out || !out->text || out->size == 0) return -1;
        snprintf(out->text, out->size, "%s", "serial status: ");
        return 0;
    }
    return pio_base_control(p, handle, code, arg);
}

void serial_service(PeripheralIO* p) {
    SerialPort* s = as_serial(p);
    receive_dispatch(p, p->owner_task);
    // A ring with room again takes the device back into the read set.
    if (s->fd >= 0 && s->socket && s->rx_count < RX_RING_MAX) set_readfds(net_dispatcher(), s->fd);
}

// Online while the device is open: a line that hung up is given up until it can be opened again.
int serial_online(PeripheralIO* p) {
    return as_serial(p)->fd >= 0 ? 1 : 0;
}

int serial_unit(PeripheralIO*) {
    return SERIAL_UNIT_BYTES;
}

int serial_ready(PeripheralIO* p, int mode, intptr_t) {
    if (mode & PORT_WRITE) return as_serial(p)->q_count < SERIAL_QUEUE_MAX ? 1 : 0;
    return 1;
}

void serial_flush(PeripheralIO* p, Ticks timeout) {
    record_queue_flush(as_serial(p), timeout);
}

int serial_enqueue(PeripheralIO* p, Buffer* record) {
    SerialPort* s = as_serial(p);
    if (s->q_count >= SERIAL_QUEUE_MAX || s->fd < 0) return 0;
    bool idle = s->q_count == 0 && !s->write_wanted;
    record_queue_push(s, record);
    // A line that had nothing to write at the last pass takes the record at once, with no wait
    // for the next pass; on a busy line records gather for one write at the next pass.
    if (idle) write_step(s);
    if (s->fd >= 0 && s->q_count > 0) {
        set_writefds(net_dispatcher(), s->fd);
        s->write_wanted = true;
    }
    return 1;
}

PortOps make_serial_ops() {
    PortOps ops = g_base_port_ops;
    ops.connect = serial_connect;
    ops.disconnect = serial_disconnect;
    ops.open = pio_base_open;
    ops.control = serial_control;
    ops.service = serial_service;
    ops.online = serial_online;
    ops.write_unit = serial_unit;
    ops.read_unit = serial_unit;
    ops.ready = serial_ready;
    ops.flush = serial_flush;
    ops.enqueue = serial_enqueue;
    return ops;
}

// The line hung up (its other end closed, the adapter went away): reads give nothing and
// writes fail for good, yet the descriptor stays ready. The port lets go of it, drops what was
// queued and wakes its writers; it is disconnected until the device can be opened again.
void hang_up(SerialPort* s) {
    fprintf(stderr, "%s hung up\n", s->path);
    record_queue_clear(s);
    close_line(s);
    s->connected = 0;
    port_signal_owners(s, EV_LINE_GONE);
}

// Whether a descriptor that read nothing, or failed, belongs to a line that hung up.
bool line_hung_up(int fd, ssize_t result, int error) {
    if (result < 0 && (error == EIO || error == ENXIO || error == ENODEV)) return true;
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

// Hands the device as many queued records as it takes in one call: a pty or UART buffer takes
// several, and every record fully written is released at once.
void write_step(SerialPort* s) {
    if (s->q_count == 0) {
        clr_writefds(net_dispatcher(), s->fd);
        s->write_wanted = false;
        return;
    }
    iovec iov[SERIAL_QUEUE_MAX];
    int count = record_queue_gather(s, iov, SERIAL_QUEUE_MAX);
    if (count == 0) { // an empty record at the head
        record_queue_sent(s);
        return;
    }
    ssize_t n = ::writev(s->fd, iov, count);
    if (n < 0 && errno != EAGAIN && errno != EINTR && line_hung_up(s->fd, n, errno))
        return hang_up(s);
    // Nothing taken (EAGAIN): tried again when the device is writable.
    if (n > 0) record_queue_advance(s, n);
}

void read_step(SerialPort* s) {
    int room = RX_RING_MAX - s->rx_count;
    if (room <= 0) {
        // The printer's bytes wait in the device until the ring has room (no busy select).
        clr_readfds(net_dispatcher(), s->fd);
        return;
    }
    uint8_t scratch[SERIAL_READ_MAX];
    size_t want = static_cast<size_t>(room < SERIAL_READ_MAX ? room : SERIAL_READ_MAX);
    ssize_t n = ::read(s->fd, scratch, want);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0 && line_hung_up(s->fd, n, errno)) return hang_up(s);
    if (n < 0) {
        if (!s->read_failed) perror("::read");
        s->read_failed = true;
        return;
    }
    s->read_failed = false;
    if (n > 0) ring_append(s, scratch, static_cast<size_t>(n));
}

} // namespace

const PortOps g_serial_port_ops = make_serial_ops();

speed_t serial_speed(int32_t baudrate) {
    switch (baudrate) {
    case 150:
        return B150;
    case 300:
        return B300;
    case 600:
        return B600;
    case 1200:
        return B1200;
    case 1800:
        return B1800;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B9600;
    }
}

void serial_line_settings(const termios& read, const PpParams& pp, termios* out) {
    *out = read;
    out->c_iflag = 0;
    out->c_oflag = 0;
    out->c_cflag = 0;
    out->c_lflag = 0;
    speed_t speed = serial_speed(pp.baudrate);
    out->c_cflag = speed | CREAD | CLOCAL;
    switch (pp.databits) {
    case 5:
        out->c_cflag |= CS5;
        break;
    case 6:
        out->c_cflag |= CS6;
        break;
    case 7:
        out->c_cflag |= CS7;
        break;
    default:
        out->c_cflag |= CS8;
        break;
    }
    const char* parity = pp.parity ? pp.parity : "";
    if (parity[0] == 'e' || parity[0] == 'o') {
        out->c_cflag |= PARENB | (parity[0] == 'o' ? PARODD : 0);
        out->c_iflag |= INPCK | ISTRIP;
    }
    if (pp.stopbits == 2) out->c_cflag |= CSTOPB;
    const char* flow = pp.flowcontrol ? pp.flowcontrol : "";
    if (strcmp(flow, "xon") == 0 || strcmp(flow, "both") == 0) out->c_iflag |= IXON | IXANY | IXOFF;
    cfsetispeed(out, speed);
    cfsetospeed(out, speed);
}

void serial_port_create(SerialPort* s, int device_number, int port_index) {
    pio_construct(s, device_number, port_index, "serial");
    s->kind = PORT_KIND_SERIAL;
    s->q_wpos = s->q_rpos = s->q_count = 0;
    s->fd = -1;
    s->socket = nullptr;
    s->read_failed = false;
    s->write_wanted = false;
    s->ops = &g_serial_port_ops;
    snprintf(s->path, sizeof s->path, "/dev/ttyS%d", device_number + 1);
    set_line_switch(s);
    open_line(s);
}

PeripheralIO* serial_port_new(int device_number, int port_index) {
    auto* s = new (port_alloc(sizeof(SerialPort))) SerialPort();
    serial_port_create(s, device_number, port_index);
    return s;
}

void serial_port_install() {
    port_driver_register('S', PORT_KIND_SERIAL, serial_port_new);
}

void serial_port_destroy(SerialPort* s) {
    record_queue_clear(s);
    s->connected = 0;
    if (s->socket) {
        sock_delete(s->socket); // closes the device descriptor as well
        s->socket = nullptr;
        s->fd = -1;
    } else if (s->fd >= 0) {
        close_device(s);
    }
    if (s->board_fd >= 0) devio_close(s->board_fd);
    s->board_fd = -1;
}

void serial_io_callback(int fd, int readable, void* data) {
    auto* s = static_cast<SerialPort*>(data);
    if (!s || fd != s->fd) return;
    if (readable)
        read_step(s);
    else
        write_step(s);
}
