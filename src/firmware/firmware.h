// Firmware image: header checks, receiving through the partition, the flash writer and
// feeding an image from a stream. The public header of the firmware layer.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/byte_order.h"
#include "storage/partition.h"

struct Stream;
struct Socket;
struct Buffer;

// ---- Firmware image header ------------------------------------------------------------
constexpr size_t FW_HEADER_SIZE = 128;
constexpr uint32_t FW_MAGIC = 0x54515052;     // "TQPR"
constexpr uint32_t FW_TYPE_RTFS = 0x52544653; // "RTFS"
constexpr int FW_COMPAT_WORDS = 15;
constexpr size_t FW_COMPAT_OFFSET = 68;
// Largest signature accepted behind the image data (RSA-4096 is 512 bytes).
constexpr size_t FW_SIGNATURE_MAX = 1024;
// The public key that makes a signature behind every image mandatory.
constexpr const char* FW_VERIFY_KEY = "/etc/certs/fw_verify.pem";

int image_magic_ok(const uint8_t* header);
// 1 when one compatibility word holds the project (low 24 bits) and hardware version (high 8).
int fw_header_compatible(const uint8_t* header, uint32_t project, uint32_t hw_version);
// The reflected CRC-32 table, with no inversion before or after.
uint32_t crc32_update(uint32_t crc, const void* data, size_t length);
// The device's hardware version: (hw_major * 16 + hw_minor) modulo 256.
uint32_t device_hw_version();

// ---- Receiving an image (partition in firmware mode) ------------------------------------
// 0 while the image being received is acceptable, 255 once it has been refused.
int fw_image_status();
// Removes the lock file "/flash/firmware.LCK" when one is named; perror("unlink") on failure.
void lock_file_remove();
// Adds this layer as the partition's firmware half (once, however often called).
void fw_receive_install();
// Bytes the firmware slot "/dev/mtdblock1" holds (boot status word included); header
// lengths beyond it are refused before anything is allocated. Tests may lower it.
extern size_t g_fw_partition_size;
// Verifies `signature` over `data` with the PEM public key at the logical path: 1 valid.
int fw_signature_verify(const char* key_path, const uint8_t* data, size_t length,
                        const uint8_t* signature, size_t signature_length);

// ---- Flash write ----------------------------------------------------------------------
enum FlashWriteState : int32_t {
    FLASH_IDLE = 0,
    FLASH_FAILED = 1,
    FLASH_RECEIVING = 2,
    FLASH_WRITING = 3,
    FLASH_WRITTEN = 4,
};
enum UpdateState : int32_t { UPDATE_IDLE = 0, UPDATE_FAILED = 1, UPDATE_RUNNING = 3 };

// Read by the web pages and SNMP; the writer thread writes the first two, so they are atomic.
extern std::atomic<int32_t> g_flash_write_state;
extern std::atomic<int32_t> g_flash_progress; // 0 to 100, 101 once the flash task saw the end
extern int32_t g_update_state;                // daemon thread only

// Task "Flash Gordan": runs the writer thread, releases the partition, restarts on success.
void flash_task(intptr_t length, intptr_t handle);

// ---- Update paths ---------------------------------------------------------------------
enum FwUpdateResult : int { FW_ACCEPTED = 0, FW_BUSY = 9, FW_HELD = 12, FW_REFUSED = 255 };
// A sender must bring this many bytes within every FW_STALL_TICKS, else the image ends there.
constexpr uint64_t FW_STALL_BYTES = 1024;
constexpr int32_t FW_STALL_TICKS = 1000;
// Feeds the image on `stream` to the partition. `length` > 0 stops reading there. The
// after-action code becomes 4 (none): the flash task restarts the device itself. A stalled
// sender or a cancel ends the image (refused unless it is complete).
int fw_update_from_stream(Stream* stream, int* after_action, int64_t length, int flag);
// A restart is coming: the image still being received is refused and the partition released
// at once (the feeding task stops its read). An image already being written is left alone.
void fw_update_cancel();
