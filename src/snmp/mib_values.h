// Reading single MIB values for the web pages: the OID as BER content, the port index as the
// request's context.
#pragma once
#include <cstddef>
#include <cstdint>

struct MibOctets {
    uint8_t* buffer;
    size_t length; // capacity in, bytes copied out
};

// 1 with the integer value in *result; 0 on any error, *result unchanged.
int mib_get_value(int port, const uint8_t* oid, size_t length, int* result);
// 1 with at most result->length bytes copied and their count stored; 0 on any error.
int mib_get_octets(int port, const uint8_t* oid, size_t length, MibOctets* result);
