// Device certificates: the key, request, certificate and CA files under "/etc/certs", the
// certificate form the web pages fill, generation, installation and PKCS#12 import.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/buffer.h"

// Slots: the four fixed files.
enum CertSlot : int {
    CERT_SLOT_KEY = 0,
    CERT_SLOT_REQUEST = 1,
    CERT_SLOT_CERT = 2,
    CERT_SLOT_ROOT = 3,
};
constexpr const char* CERT_DIR = "/etc/certs";
constexpr int CERT_FIELDS = 31;
constexpr int CERT_PEM_SIZE = 4096;
constexpr int CERT_POOL_SIZE = 2362;
constexpr uint32_t CERT_FIELD_REQUIRED = 0x100;

// Field indexes of the form.
enum CertField : int {
    CF_CN = 0,
    CF_O = 1,
    CF_OU = 2,
    CF_L = 3,
    CF_ST = 4,
    CF_C = 5,
    CF_DC = 6,
    CF_SAN = 7,
    CF_SERIAL = 8,
    CF_KID = 9,
    CF_EMAIL = 10,
    CF_START_Y = 11,
    CF_START_M = 12,
    CF_START_D = 13,
    CF_END_Y = 14,
    CF_END_M = 15,
    CF_END_D = 16,
    CF_SHA1 = 20,
    CF_SHA2 = 21,
    CF_ISSUER_CN = 22, // 22..28 issuer CN, O, OU, L, ST, C, DC
    CF_AKID = 29,
    CF_ISSUER_EMAIL = 30,
};

// cert_state values.
enum CertState : int32_t {
    CERT_NONE = 0,
    CERT_READY = 2,
    CERT_GENERATING = 3,
    CERT_DONE = 4,
};
extern int32_t cert_state;

struct CertForm {
    char pem[CERT_PEM_SIZE];
    int32_t pem_length = 0;
    int32_t key_bits = 2048;
    int64_t start_time = 0; // seconds of the tick clock
    char pool[CERT_POOL_SIZE];
    int32_t pool_fill = 0;
    const char* fields[CERT_FIELDS] = {};
    int32_t request = 0;
    const char* end_marker = "-----END CERTIFICATE-----";
};

// ---- Files ------------------------------------------------------------------------
// The real path of a slot's file (through sys_path).
const char* cert_slot_path(int slot);
// The real path of a logical name under "/etc/certs".
std::string cert_dir_path(const char* name);
int cert_file_read(int slot, Buffer* buffer);
int cert_file_absent(int slot, int value);
// Removes `path` (a file name in "/etc/certs"; anything with a "/" or ".." is refused with
// -1) or, with path null, the slot's file.
int cert_file_delete(int slot, const char* path);
// Writes `data` to `real_path` through a new 0600 temporary file in the same directory and a
// rename: the old file stays whole until the new one is complete. 1, or 0 on failure.
int cert_write_file(const char* real_path, const void* data, size_t length);
// The two halves of cert_write_file: the complete 0600 temporary file ("" on failure), then
// its rename over the real file (1, else 0 and the temporary file removed).
std::string cert_temp_write(const char* real_path, const void* data, size_t length);
int cert_temp_commit(const std::string& temp, const char* real_path);
// Writes two slots together: both temporary files complete before either replaces its slot.
int cert_write_pair(int slot_a, const std::string& a, int slot_b, const std::string& b);
// The number of installed CA certificates (hash-named files "????????.0").
int cert_ca_count();

// ---- Form -------------------------------------------------------------------------
int cert_form_labels();
const char* cert_field_label(int i);
const char* cert_field_key(int i);
uint32_t cert_field_flags(int i);
CertForm* cert_form_create();
void cert_form_free();
CertForm* cert_form_current();
const char* cert_form_field(const CertForm* form, int i);
const char* cert_form_get(int i);
int cert_form_set(CertForm* form, int i, const char* text, int length, int offset,
                  const char* prefix, int append);
int cert_form_set_hex(CertForm* form, int i, int reverse, const uint8_t* bytes, int count,
                      int offset);
char* cert_form_text();
char* cert_form_text_clear(CertForm* form);
int cert_form_key_bits();
int cert_form_load_request();
// True while a validated form waits for its generation or is being generated.
bool cert_form_busy();
// The default subject alternative name of a new certificate: "DNS:<name>,IP:<address>".
void cert_default_alt_name(char* out, size_t size);
int64_t cert_gen_elapsed(int step);
int cert_date_valid(int year, int month, int day);
int cert_form_validate(CertForm* form, int request);

// ---- Generation, reading, installation ----------------------------------------------
// The serial number of a self-signed certificate as hexadecimal digits (BCD of the product
// data); `out` holds at least 15 bytes.
void cert_serial_text(uint32_t project, uint32_t year, uint32_t month, uint32_t serial, char* out);
void cert_generate_run();
// The daemon's stop: abandons a key generation in progress and waits (milliseconds) until no
// thread is inside the key generation any more; every later generation fails at once.
void cert_keygen_stop();
// Allows key generations again after a stop (tests).
void cert_keygen_reset();
// True while a key is being generated.
bool cert_keygen_busy();
// 1 when the key and the certificate or request were made and stored, else 0 (the files as
// they were).
int cert_generate(CertForm* form);
int cert_read_info(int request, int root, const char* path);
int cert_check_issuer(int slot, const char* path);
// The issuer name hash of the certificate at the real path; 0 when it cannot be read.
int cert_issuer_hash(const char* path, unsigned long* hash);
int cert_install(CertForm* form, int slot);
// Imports a PKCS#12 container held in memory (an upload): no key passes through a temporary
// file. 1 on success, 0 on failure.
int cert_import_pkcs12_data(const void* data, size_t length, const char* password);

// ---- Task "certgenerator" -----------------------------------------------------------
// Validity of the first certificate: from the product's date, or from `now` (seconds since
// 1970, UTC) when that is later, for two years.
struct CertValidity {
    int start_y, start_m, start_d;
    int end_y, end_m, end_d;
};
CertValidity cert_default_validity(int64_t now);
void certgenerator_task(intptr_t, intptr_t);
// Starts the task (start-up, when the key and certificate are missing).
void certgenerator_start();
