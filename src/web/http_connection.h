// HttpConnection: one connection of the web server, the request it serves and the page
// buffer its generator writes the whole response into.
#pragma once
#include <cstdint>

#include "codecs/http_message.h"

struct PrintJob;

constexpr int PAGE_OUTPUT_SIZE = 49152; // the output area every generator writes into
constexpr int PAGE_QUERY_SIZE = 1536;   // the query text behind '?' (1535 characters at most)

// What to do once the connection has ended (the shutdown modes of the device).
enum AfterAction : int32_t {
    AFTER_RESTART = 2,
    AFTER_FACTORY_RESET = 3,
    AFTER_NOTHING = 4,
};

struct HttpConnection : HttpMessage {
    int32_t page_id = 148;                // the requested page; the not-found page until found
    int32_t after_action = AFTER_NOTHING; // run when the connection has ended
    char page_name[64] = {};              // the path as looked up, without language suffix
    char* output = nullptr;               // start of the output area
    char* buffer = nullptr;               // output area followed by the query area
    char* query = nullptr;                // text after '?' of the request target
    char language[8] = {};                // two-letter language code of the request
    char server_address[32] = {};         // the stored device address as dotted text
    mutable char local_text[46] = {};     // local_address(), once asked for
    uint8_t has_suffix = 0;               // the path carried a language suffix
    int32_t wep_key_mode = 0;             // WEP key state of a configuration form
    char wep_key_text[32] = {};
    PrintJob* print_job = nullptr; // an uploaded job, ended once the answer has gone out

    HttpConnection();
    ~HttpConnection() override;

    void reset();
    // The address the client reached, for headings and the same-site checks.
    const char* local_address() const;
    int on_request_uri(int method_id, const char* path) override;
    int check_credential(const char* credential) override;
    // Sends output..cursor through the Stream; the caller goes on from `output` again.
    void flush_output(char* cursor);
    bool runs_tls() const { return stream.tls != nullptr; }
};
