// Flash partitions with a single opener: the parameter file "/etc/params.dat" (mapped
// privately into memory) and the firmware image slot.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kernel/kernel.h"

constexpr int PARTITION_PARAMS = 0x80;   // open the parameter file
constexpr int PARTITION_FIRMWARE = 0x40; // firmware image
constexpr int PARTITION_WRITE = 0x02;    // opened for writing (callers pass 0x82 and 0x62)
constexpr int PARTITION_SEEK_SET = 1;    // partition_seek: from the start
constexpr int PARTITION_SEEK_END = 3;    // partition_seek: from the end of the records
constexpr size_t PARAM_FILE_SIZE = 8192;

// The firmware half of the partition, supplied by the firmware layer: begin when an image is
// opened, write its bytes (count taken, -1 once refused), end at the close (true: the image
// verified and the flash writer holds the partition), header copies the accepted header.
// One sink (a second is refused) takes each firmware open; without one, opens are refused.
struct FirmwareSink : Node {
    void (*begin)() = nullptr;
    intptr_t (*write)(const void* data, size_t length) = nullptr;
    bool (*end)(int handle) = nullptr;
    bool (*header)(void* out) = nullptr;
};
bool partition_firmware_sink_add(FirmwareSink* sink);
void partition_firmware_sink_remove(FirmwareSink* sink);

// Handle (the file descriptor for the parameter file, 0 for a firmware image), or -1 when
// the partition is already open or the parameter file cannot be opened or created. A short
// parameter file that cannot be filled to PARAM_FILE_SIZE (a full disk) still opens.
int partition_open(int flags);

// What the last opening of the parameter file found.
struct ParamFileStatus {
    bool created = false; // it was missing (and created, unless open_error says otherwise)
    size_t size = 0;      // its size on disk before any filling
    int fill_error = 0;   // errno that kept a short file from being filled with 0xFF
    int open_error = 0;   // errno that kept it from being opened or mapped
};
const ParamFileStatus& partition_params_status();
// Reads the parameter file without opening the partition (when it cannot be opened for
// writing): `image` gets its first PARAM_FILE_SIZE bytes, the rest 0xFF. Bytes read, or -1
// with errno.
long param_file_read_only(uint8_t* image);
// Parameter file: writes at the current position, recreating the file on a write failure.
// Firmware image: checks the header once 128 bytes are in, collects the image; the count
// taken, or -1 once the image is refused.
intptr_t partition_write(int handle, const void* data, size_t length, int flags);
// whence 1: offset from the start; 3: offset from the end of the records. -1 when not open.
long partition_seek(int handle, long offset, int whence);
// The mapped parameter file image, null when the parameter file is not open.
uint8_t* partition_data();
// Parameter file: unmapped, closed, released. Firmware image: a complete image that verifies
// goes to the flash task (which releases the partition later); anything else is refused.
void partition_close(int handle);
// op 2: copies the accepted 128-byte image header to `out`; op 1: nothing. 0 or -1.
int partition_control(int handle, int op, void* out);
// Flags of the open partition, 0 when closed.
int partition_mode();
// Gives the partition up (count 0, mode 0); the flash task calls it after the write.
void partition_release();

// End of the name/value records of a parameter file image: the offset of the first record
// that begins with 0x00 or 0xFF or does not end (both NULs) inside the image.
size_t param_records_end(const uint8_t* image, size_t size);
