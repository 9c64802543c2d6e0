// The USB device server's host transport: a TCP listener whose accepted connections each run
// on a POSIX thread of their own, and pollable channels for the usbfs descriptors of the
// devices a connection has claimed, served by that connection's thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

struct HostConn;
struct HostChannel;

using HostHandler = int (*)(HostConn* conn);
using HostConnReady = int (*)(HostConn* conn);
using HostChannelReady = int (*)(HostChannel* channel);
// Whether a peer may connect (the access filter); runs on the daemon thread.
using HostAdmission = int (*)(const sockaddr* peer);

constexpr int HOST_MAX_CONNECTIONS = 16;

// Registers the listener on the daemon's dispatcher; every admitted connection gets a thread
// running handler(conn). -1 when the port cannot be opened.
int host_listen(HostHandler handler, int port, HostAdmission admission);
// Closes the listener, asks every connection to end and waits (bounded) for their threads.
void host_stop();

// A connection over a connected stream descriptor without a thread of its own (tests); the
// descriptor is closed by host_conn_free.
HostConn* host_conn_open(int fd);
void host_conn_free(HostConn* conn);

void host_conn_begin(HostConn* conn);
void host_conn_setup(HostConn* conn);
void host_conn_error(HostConn* conn);
void host_conn_end(HostConn* conn);
void host_set_data_ready(HostConn* conn, HostConnReady callback);
void host_set_data_ready(HostChannel* channel, HostChannelReady callback);
void host_set_session(HostConn* conn, void* record);
void host_set_session(HostChannel* channel, void* record);
void* host_session_of(HostConn* conn);
void* host_session_of(HostChannel* channel);
// Waits up to timeout_ms for the connection or its channels and runs their callbacks:
// positive something was served, 0 nothing happened, negative the connection failed (or a
// callback returned a negative result, or the server stops).
int host_serve(HostConn* conn, int timeout_ms);
// Makes a host_serve of the connection return (from any thread).
void host_wake(HostConn* conn);
// Time-out 0: what is there now (0: the peer closed; negative: nothing to read). Otherwise
// reads until length bytes or the time-out: the bytes read.
ssize_t host_receive(HostConn* conn, void* buffer, size_t length, int timeout_ms);
// Bytes sent within the time-out; fewer than asked is a failure.
ssize_t host_send(HostConn* conn, const void* buffer, size_t length, int timeout_ms);
ssize_t host_send_iov(HostConn* conn, const iovec* parts, int count, int timeout_ms);
// True once a send fell short: the connection is of no further use.
bool host_conn_failed(HostConn* conn);
// Nonzero when the peer's socket address was written to buffer.
int host_peer_address(HostConn* conn, void* buffer, size_t size);

// Channels are allocated with usbAlloc and freed by the caller (usbFree) after destroy.
HostChannel* host_channel_create(int fd);
void host_channel_attach(HostConn* conn, HostChannel* channel);
void host_channel_enable(HostChannel* channel);
int host_channel_fd(HostChannel* channel);
void host_channel_destroy(HostChannel* channel);
