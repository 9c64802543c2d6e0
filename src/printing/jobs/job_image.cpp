// The job pool as the 32-bit file image: encoding, and the checked decoding that never
// trusts a link read from the file.
#include "printing/jobs/job_internal.h"

#include <cstdio>
#include <cstring>

namespace {

// Field offsets of a record in the image.
enum : size_t {
    // Each field runs up to the next offset, so the URI has 64 bytes (16 to 80), the name 128, the
    // user 32 and the host 64. The arrays in PrintJob must have these sizes, since encoding and
    // decoding copy by sizeof.
    F_NEXT = 0,
    F_PREV = 4,
    F_LINKED = 8,
    F_ID = 12,
    F_URI = 16,
    F_NAME = 80,
    F_USER = 208,
    F_STATE = 240,
    F_REASON = 244,
    F_RES248 = 248,
    F_CREATED = 252,
    F_PROCESSING = 256,
    F_COMPLETED = 260,
    F_RES264 = 264,
    F_HOST = 268,
    F_PROTOCOL = 332,
    F_BYTES = 336,
    F_PAGES = 344,
    // Two single bytes, at 348 and 349; the next two are padding and stay zero.
    F_ACCOUNTED = 348,
    F_RES352 = 352,
    F_PRINTER = 356,
    F_OWNER = 360,
    F_PHYSICAL = 364,
};

// A link to the head names the offset of its next word, just as a link to a record names the
// record's first word, which is also its next link.
constexpr uint32_t HEAD_OFFSET = 4; // the list head sits in header words 1 to 3
// With base 0 a written link equals its offset. The head sits at 4, so no real link is ever 0, the
// word for none.
constexpr uint32_t IMAGE_BASE = 0;  // base address written into header word 0

// Writes the low byte first whatever the byte order of the host: 0x01020304 becomes 04 03 02 01.
void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_u64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get_u32(const uint8_t* p) {
    // The top byte is cast before the shift, because as a plain int a value of 0x80 or more would
    // be shifted into the sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
int32_t get_i32(const uint8_t* p) {
    return static_cast<int32_t>(get_u32(p));
}
uint64_t get_u64(const uint8_t* p) {
    return get_u32(p) | static_cast<uint64_t>(get_u32(p + 4)) << 32;
}

// The 23568 bytes of the image fit a 16-byte header and 64 records of 368 bytes, which puts record
// 2 at 16 + 2 * 368 = 752.
uint32_t record_offset(int index) {
    return static_cast<uint32_t>(JOB_FILE_HEADER + index * JOB_FILE_RECORD);
}

// Image word of a link: 0 for none, else base plus the offset of the node it names.
uint32_t link_word(const JobPool* pool, const Node* node) {
    if (!node) return 0;
    if (node == &pool->head) return IMAGE_BASE + HEAD_OFFSET;
    for (int i = 0; i < JOB_POOL_RECORDS; ++i)
        if (node == &pool->records[i]) return IMAGE_BASE + record_offset(i);
    return 0; // outside the pool: never written as a link
}

void encode_record(const JobPool* pool, const PrintJob& job, int index, uint8_t* r) {
    put_u32(r + F_NEXT, link_word(pool, job.next));
    put_u32(r + F_PREV, link_word(pool, job.prev));
    // In memory a linked node holds its own address here, so the image gets the record's own
    // offset instead.
    put_u32(r + F_LINKED, job.linked ? IMAGE_BASE + record_offset(index) : 0);
    put_u32(r + F_ID, job.id);
    memcpy(r + F_URI, job.printer_uri, sizeof job.printer_uri);
    memcpy(r + F_NAME, job.name, sizeof job.name);
    memcpy(r + F_USER, job.user, sizeof job.user);
    put_u32(r + F_STATE, static_cast<uint32_t>(job.state));
    put_u32(r + F_REASON, static_cast<uint32_t>(job.state_reason));
    put_u32(r + F_RES248, static_cast<uint32_t>(job.reserved_248));
    put_u32(r + F_CREATED, static_cast<uint32_t>(job.creation_time));
    put_u32(r + F_PROCESSING, static_cast<uint32_t>(job.processing_time));
    put_u32(r + F_COMPLETED, static_cast<uint32_t>(job.completion_time));
    // Record 0 lends this word to the pool's id mark, so its own reserved_264 is not saved.
    put_u32(r + F_RES264, index == 0 ? pool->id_mark : static_cast<uint32_t>(job.reserved_264));
    memcpy(r + F_HOST, job.host, sizeof job.host);
    put_u32(r + F_PROTOCOL, static_cast<uint32_t>(job.protocol));
    put_u64(r + F_BYTES, job.bytes);
    put_u32(r + F_PAGES, static_cast<uint32_t>(job.pages));
    r[F_ACCOUNTED] = job.accounted[0];
    r[F_ACCOUNTED + 1] = job.accounted[1];
    put_u32(r + F_RES352, static_cast<uint32_t>(job.reserved_352));
    put_u32(r + F_PRINTER, static_cast<uint32_t>(job.printer));
    put_u32(r + F_OWNER, static_cast<uint32_t>(job.owner_task));
    r[F_PHYSICAL] = job.physical;
}

// Resolves a link word read from the image: true with *node set (null for 0), false when
// the word names neither the list head nor the start of a record.
bool resolve(JobPool* pool, uint32_t base, uint32_t word, Node** node) {
    // Tested before the base is subtracted, so 0 means no link under any base.
    if (word == 0) {
        *node = nullptr;
        return true;
    }
    // With base 0x1000 the word 0x1004 gives 4, the head. A word below the base wraps to a huge
    // offset, 0x0FF0 to 0xFFFFFFF0, which the range test then refuses.
    uint32_t offset = word - base; // modulo 2^32, as on the 32-bit device
    if (offset == HEAD_OFFSET) {
        *node = &pool->head;
        return true;
    }
    // The head had to be matched first, since its offset lies inside the header and would be
    // refused here. The lower bound also keeps the subtraction below from wrapping.
    if (offset < JOB_FILE_HEADER || offset >= JOB_FILE_SIZE) return false;
    // Only the start of a record counts: with records of 368 bytes, offset 752 leaves 736 and
    // names record 2, while 756 is refused.
    if ((offset - JOB_FILE_HEADER) % JOB_FILE_RECORD != 0) return false;
    *node = &pool->records[(offset - JOB_FILE_HEADER) / JOB_FILE_RECORD];
    return true;
}

void copy_text(char* to, const uint8_t* from, size_t size) {
    memcpy(to, from, size);
    to[size - 1] = '\0'; // a text that runs to the end of its field is cut there
}

// Fills everything but next, prev and linked, which apply_links sets from the checked links.
void decode_fields(const uint8_t* r, PrintJob* job) {
    job->id = get_u32(r + F_ID);
    copy_text(job->printer_uri, r + F_URI, sizeof job->printer_uri);
    copy_text(job->name, r + F_NAME, sizeof job->name);
    copy_text(job->user, r + F_USER, sizeof job->user);
    job->state = get_i32(r + F_STATE);
    job->state_reason = get_i32(r + F_REASON);
    job->reserved_248 = get_i32(r + F_RES248);
    job->creation_time = get_i32(r + F_CREATED);
    job->processing_time = get_i32(r + F_PROCESSING);
    job->completion_time = get_i32(r + F_COMPLETED);
    // For record 0 this is the id mark for a moment; job_image_decode clears it afterwards.
    job->reserved_264 = get_i32(r + F_RES264);
    copy_text(job->host, r + F_HOST, sizeof job->host);
    job->protocol = get_i32(r + F_PROTOCOL);
    job->bytes = get_u64(r + F_BYTES);
    job->pages = get_i32(r + F_PAGES);
    job->accounted[0] = r[F_ACCOUNTED];
    job->accounted[1] = r[F_ACCOUNTED + 1];
    job->reserved_352 = get_i32(r + F_RES352);
    job->printer = get_i32(r + F_PRINTER);
    job->owner_task = get_i32(r + F_OWNER);
    job->physical = r[F_PHYSICAL] ? 1 : 0;
    // These three have no place in the image, so a loaded job starts neither held nor claimed and
    // without a holder.
    job->held = false;
    job->claimed = false;
    job->holder_task = -1;
}

// Returns -1 in each case, so that a check can refuse and return in one statement. A negative
// index leaves the record number out of the text.
int refuse(char* why, size_t why_size, const char* reason, int index) {
    if (index < 0)
        snprintf(why, why_size, "%s", reason);
    else
        snprintf(why, why_size, "%s in record %d", reason, index);
    return -1;
}

// Links of one node as read: next, prev and whether it claims to be linked.
struct RawLinks {
    Node* next;
    Node* prev;
    bool linked;
};

// Every linked node must have both neighbours, the ring from the head must come back
// to the head through distinct records whose links agree, and it must hold every record
// that claims to be linked.
int check_ring(JobPool* pool, const RawLinks* head, const RawLinks* records, char* why,
               size_t why_size) {
    // The head must be told apart first, because it is no PrintJob and the cast and index hold
    // only for nodes inside the records array. resolve hands out no other nodes.
    auto links_of = [&](Node* node) -> const RawLinks* {
        if (node == &pool->head) return head;
        return &records[static_cast<PrintJob*>(node) - pool->records];
    };
    // An empty list is a head that points to itself both ways, not one with null links.
    if (!head->next || !head->prev) return refuse(why, why_size, "list head without links", -1);
    bool seen[JOB_POOL_RECORDS] = {};
    Node* node = &pool->head;
    // A full list of 64 records takes 65 steps, the last one back to the head, and the loop allows
    // just that many.
    for (int steps = 0; steps <= JOB_POOL_RECORDS; ++steps) {
        Node* next = links_of(node)->next;
        // Testing the prev link of each next node on a forward walk also proves the backward ring.
        if (!next || links_of(next)->prev != node)
            return refuse(why, why_size, "job list links do not agree", -1);
        if (next == &pool->head) {
            // The ring is closed, so a record that claims to be linked but was not passed can
            // never be reached from the head.
            for (int i = 0; i < JOB_POOL_RECORDS; ++i)
                if (records[i].linked && !seen[i])
                    return refuse(why, why_size, "linked record outside the job list", i);
            return 0;
        }
        int index = static_cast<int>(static_cast<PrintJob*>(next) - pool->records);
        if (seen[index]) return refuse(why, why_size, "job list loops", index);
        // apply_links points an unlinked record at itself, which would cut the chain at this
        // place.
        if (!records[index].linked)
            return refuse(why, why_size, "unlinked record in the list", index);
        seen[index] = true;
        node = next;
    }
    return refuse(why, why_size, "job list does not end", -1);
}

// Builds the in-memory list from the checked links.
void apply_links(JobPool* pool, const RawLinks* head, const RawLinks* records) {
    // resolve already turned the words into addresses within this pool, so plain copies are
    // enough.
    pool->head.next = head->next;
    pool->head.prev = head->prev;
    pool->head.linked = 0;
    for (int i = 0; i < JOB_POOL_RECORDS; ++i) {
        PrintJob& job = pool->records[i];
        if (records[i].linked) {
            job.next = records[i].next;
            job.prev = records[i].prev;
            // Only whether the file's word was zero counts; the node it named is replaced by the
            // record's own address.
            job.linked = reinterpret_cast<intptr_t>(&job);
        } else {
            // Whatever links the file held for an unlinked record are dropped.
            job.next = job.prev = &job;
            job.linked = 0;
        }
    }
}

} // namespace

void job_image_encode(const JobPool* pool, uint8_t* image) {
    // Clears the padding between and after the fields too, so no old bytes of the buffer reach the
    // file.
    memset(image, 0, JOB_FILE_SIZE);
    put_u32(image, IMAGE_BASE);
    put_u32(image + 4, link_word(pool, pool->head.next));
    put_u32(image + 8, link_word(pool, pool->head.prev));
    put_u32(image + 12, 0);
    for (int i = 0; i < JOB_POOL_RECORDS; ++i)
        encode_record(pool, pool->records[i], i, image + record_offset(i));
}

// Links, states and printer indexes of all records are checked into local arrays first, and the
// pool is written only after check_ring has accepted the list.
int job_image_decode(const uint8_t* image, size_t size, JobPool* pool, char* why, size_t why_size) {
    // The exact size is tested before anything is read, which keeps every fixed offset below
    // inside the image.
    if (size != JOB_FILE_SIZE) {
        char reason[64];
        snprintf(reason, sizeof reason, "size %zu instead of %zu", size, JOB_FILE_SIZE);
        return refuse(why, why_size, reason, -1);
    }
    uint32_t base = get_u32(image);
    RawLinks head{};
    // The head's third word must resolve like a link, but its value is not used.
    Node* ignored = nullptr;
    if (!resolve(pool, base, get_u32(image + 4), &head.next) ||
        !resolve(pool, base, get_u32(image + 8), &head.prev) ||
        !resolve(pool, base, get_u32(image + 12), &ignored))
        return refuse(why, why_size, "bad list head link", -1);

    RawLinks records[JOB_POOL_RECORDS];
    for (int i = 0; i < JOB_POOL_RECORDS; ++i) {
        const uint8_t* r = image + record_offset(i);
        Node* linked = nullptr;
        if (!resolve(pool, base, get_u32(r + F_NEXT), &records[i].next) ||
            !resolve(pool, base, get_u32(r + F_PREV), &records[i].prev) ||
            !resolve(pool, base, get_u32(r + F_LINKED), &linked))
            return refuse(why, why_size, "bad link", i);
        records[i].linked = linked != nullptr;
        int32_t state = get_i32(r + F_STATE);
        // Unlinked records are held to the same limits, so one bad record refuses the whole image.
        if (state < JOB_UNINITIALISED || state > JOB_COMPLETED)
            return refuse(why, why_size, "bad job state", i);
        int32_t printer = get_i32(r + F_PRINTER);
        if (printer < 0 || printer > 7) return refuse(why, why_size, "bad printer index", i);
    }
    if (check_ring(pool, &head, records, why, why_size) != 0) return -1;

    apply_links(pool, &head, records);
    for (int i = 0; i < JOB_POOL_RECORDS; ++i)
        decode_fields(image + record_offset(i), &pool->records[i]);
    pool->id_mark = get_u32(image + JOB_FILE_ID_MARK);
    // The mark now lives in id_mark alone. This must come after decode_fields, which has just
    // stored the same word here.
    pool->records[0].reserved_264 = 0;
    return 0;
}
