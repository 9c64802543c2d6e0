// The page cgibin/configure: a configuration form's fields are parameter names, stored one by
// one in the order they arrive; a few field families (notification masks and lists, the IPsec
// template lists, WEP keys, the LRS key, the UI language) are assembled before they are stored.
#pragma once
#include <cstddef>
#include <cstdint>

struct HttpConnection;

// What one form did, for the answer.
struct FormOutcome {
    int32_t show_page = 148; // the page to answer with (148: none)
    int32_t next_page = 148;
    int32_t stay = 0;   // "S_K_P" or "S_S_P" came: store without restart
    int32_t stored = 0; // number of fields the parameter store took as a change
};

// Splits the first field of `text` in place (NULs at its '=' and '&'), URL-decodes the value,
// stores it and reports name and decoded value (both null for the fields that report
// nothing). Returns the number of characters consumed, the '&' included. `stored` (may be
// null) is raised for each value the store took as a change.
int form_field_apply(HttpConnection& connection, char* text, const char** name, const char** value,
                     int32_t* stored);

// Applies every field of a query (changed in place) and says what the answer should be.
FormOutcome form_apply_query(HttpConnection& connection, char* query);

// The WEP key check by connection.wep_key_mode: replaces value (room for 32 bytes) by the
// form to store, or by an empty text when the key does not fit; returns 1 when it fit.
int wep_key_valid(HttpConnection& connection, char* value);

// Parses a key text into exactly 32 bytes: hex digit pairs give a byte, a lone digit before a
// separator its value, text in double quotes its characters, anything else separates; the rest
// is 0. Returns 32.
int key_text_to_bytes(const char* text, uint8_t bytes[32]);
// The display form of `count` key bytes: printable runs in double quotes, other bytes as
// "/%x", items separated by ','. Writes at most capacity bytes (NUL included); the length.
int key_bytes_to_text(const uint8_t* bytes, char* text, size_t capacity, int count);

// The page itself (GET query or a urlencoded POST body); the length of the answer.
int configure_page(HttpConnection& connection);
