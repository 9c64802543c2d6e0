// Raw TCP printing: task "tcpd" on every logical printer's non-zero `_tcp_port` (one
// connection at a time), and the data pumps that move a connection's data into a job while
// the printer's replies go back to the client.
#pragma once
#include <cstdint>

#include "io/net.h"
#include "printing/jobs/jobs.h"

constexpr int TCPD_STACK = 2048;
constexpr int TCPD_BACKLOG = 8;
constexpr int32_t PUMP_ROOM_WAIT = 500;  // ticks without room before the job is stopped
constexpr int32_t COPY_STEP_MAX = 32768; // bytes per descriptor copy step
constexpr int32_t RECEIVE_BLOCK = 16384; // bytes per read: a port queue holds what it held
constexpr int RECEIVE_POOL_KEEP = 8;     // spare receive blocks kept for reuse
// After a client's half-close its printer's replies are still forwarded until the printer has
// been quiet this long (ticks), or for the receive time-out when that is shorter: a silent
// printer never keeps the job open for long.
constexpr int32_t PUMP_REPLY_QUIET = 2 * TICKS_PER_SECOND;

// Registers one stream service "tcpd" per distinct non-zero `_tcp_port` of lp1 to lp8 (the
// first logical printer with a port number gets it). Returns the number registered.
int raw_tcp_init();

// Task body of "tcpd": (Socket*, logical printer).
void tcpd_task(intptr_t socket, intptr_t printer);

// Moves the Stream's input into the job until the input ends, the job ends or the port goes
// away (the job is then aborted); printer replies go back to the client, also after the
// client's half-close until the printer is quiet. Returns 1.
int job_pump(Stream* st, PrintJob* job);
// Whether the input job_pump moved ended at the client's close, or the job ended first: a
// time-out or an error is a client that stalled or went away in the middle of its data.
bool job_pump_whole(const Stream* st);
// Moves exactly `length` bytes into the job (a negative length: all input) and stores the
// input byte after them in *last_byte, consumed (-1 when the data ended at the end of a
// chunk: the caller reads the next byte itself). Returns the number of bytes taken from the
// input for the job (fewer than `length` when the input ended first or the job failed).
int64_t job_pump_ring(Stream* st, PrintJob* job, int64_t length, int* last_byte);

// A receive block from the pool (BUF_REQPOOL; its release function brings it back to the
// pool wherever it is released); 0 when memory is short.
int receive_block_take(Buffer* b);
// Puts an unused block back.
void receive_block_return(Buffer* b);
// Spare blocks held now.
int receive_pool_free_count();
// The next input of a plain connection read straight into a receive block, as much as is
// waiting up to the block's size (other Streams: stream_take_chunk). 1 with `out` owning the
// data; 0 when the input ended (st->ended) or caller events came (st->events).
int stream_take_received(Stream* st, Buffer* out);
// Whether the client has ended its input in order with nothing of it left unread, asked
// without waiting (a plain connection; another Stream is taken as not ended).
bool stream_input_ended(Stream* st);

// The descriptor copy of ports that offer their device descriptor.
void tcp_port_copy(Socket* connection, Socket* device, PrintJob* job, int bidirectional);
// One copy step from the connection to the descriptor: bytes copied, 0 (nothing, or an event
// of *events came and is handed back there), IO_TIMEOUT, IO_CLOSED or IO_ERROR.
int sendfile_step(Socket* connection, int out_fd, int32_t timeout, uint32_t* events);
// Callback of a port device's Socket: readable posts EV_PORT_DATA, writable EV_RAWTCP to
// the Socket's owning task.
void port_socket_event(int fd, int readable, void* data);
