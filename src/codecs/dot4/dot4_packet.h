// IEEE 1284.4 packets: the 6-byte header, the transaction commands and a reader that cuts
// whole packets out of a byte stream. No daemon dependencies: the device simulator plays the
// printer's side with the same code.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t DOT4_HEADER_SIZE = 6;
constexpr size_t DOT4_PACKET_MAX = 0xFFFF;

// Error codes of a session (the transport keeps the last one).
enum Dot4Error : uint8_t {
    DOT4_ERR_BAD_LENGTH = 0x80, // a length field below the header size or beyond what arrived
    DOT4_ERR_NO_BUFFER = 0x81,
    DOT4_ERR_UNKNOWN_CHANNEL = 0x84,
    DOT4_ERR_UNKNOWN_REPLY = 0x87,
    DOT4_ERR_NO_RECORD = 0xF0,
    DOT4_ERR_CREDIT_TIMEOUT = 0xF1,
};

enum Dot4Command : uint8_t {
    DOT4_INIT = 0x00,
    DOT4_OPEN_CHANNEL = 0x01,
    DOT4_CLOSE_CHANNEL = 0x02,
    DOT4_CREDIT = 0x03,
    DOT4_CREDIT_REQUEST = 0x04,
    DOT4_EXIT = 0x08,
    DOT4_GET_SOCKET_ID = 0x09,
    DOT4_GET_SERVICE_NAME = 0x0A,
    DOT4_ERROR = 0x7F,
    DOT4_REPLY = 0x80,
};

struct Dot4Header {
    uint8_t primary = 0;   // host-side socket
    uint8_t secondary = 0; // printer-side socket
    uint16_t length = 0;   // whole packet, header included
    uint8_t credit = 0;    // credit granted to the receiver
    uint8_t control = 0;
};

void dot4_header_put(uint8_t* out, const Dot4Header& h);
Dot4Header dot4_header_get(const uint8_t* in);
// Payload length of a header, or -1 when its length field is below the header size.
int dot4_payload_length(const Dot4Header& h);

uint16_t dot4_get16(const uint8_t* in);
void dot4_put16(uint8_t* out, uint16_t v);

// A whole packet checked against what arrived: 0 with header and payload view, or
// DOT4_ERR_BAD_LENGTH when the length field is below the header size or beyond `n`.
struct Dot4View {
    Dot4Header header;
    const uint8_t* payload = nullptr;
    size_t payload_length = 0;
};
int dot4_view(const uint8_t* data, size_t n, Dot4View* out);

// A transaction packet (sockets 0/0, control 0) with the given payload; bytes written, 0
// when it does not fit in `capacity`.
size_t dot4_transaction(uint8_t* out, size_t capacity, uint8_t credit, const uint8_t* payload,
                        size_t n);

// Cuts packets out of a byte stream. feed() appends; next() hands out the next whole packet
// (true), or false while one is incomplete. A length field below the header size is an error:
// error() then gives DOT4_ERR_BAD_LENGTH and the stream is dropped.
class Dot4Reader {
  public:
    void feed(const uint8_t* data, size_t n) {
        buffered_.append(reinterpret_cast<const char*>(data), n);
    }
    bool next(std::string* packet);
    int error() const { return error_; }
    size_t buffered() const { return buffered_.size(); }
    void reset() {
        buffered_.clear();
        error_ = 0;
    }

  private:
    std::string buffered_;
    int error_ = 0;
};
