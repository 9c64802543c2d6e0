// "/var/JobList.1": exact layout, round trip, restart behaviour and refused files.
#include "job_fixture.h"

#include <algorithm>

namespace {

using JobFile = JobTableTest;

// Puts the little-endian word together byte by byte, so the result does not depend on the
// processor: 01 02 00 00 gives 513. The uint8_t cast prevents sign extension, and at + 3 must lie
// inside the string.
uint32_t get_u32(const std::string& s, size_t at) {
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])); };
    return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}
// The inverse of get_u32. It overwrites four existing bytes and never lengthens the string.
void put_u32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>(v >> (8 * i));
}
// The byte offset of record i in the file, counted from 0 to JOB_POOL_RECORDS - 1.
size_t rec(int i) {
    return JOB_FILE_HEADER + static_cast<size_t>(i) * JOB_FILE_RECORD;
}

// Three finished jobs, saved with the file kept open; returns the file's bytes.
std::string three_jobs_saved(JobFile* t) {
    // The jobs get ids 1 to 3 and byte counts 1 to 3, on which the later checks rely.
    JobTableTest::print_job("one", "1");
    JobTableTest::print_job("two", "22");
    JobTableTest::print_job("three", "333");
    job_table_save(1);
    return t->read_file();
}

TEST_F(JobFile, RecordFieldsSitAtTheirFixedOffsets) {
    PrintJob* job = print_job("name.txt", std::string(2000, 'x'), 5);
    job->pages = 3;
    job_table_save(1);
    std::string f = read_file();
    ASSERT_EQ(f.size(), JOB_FILE_SIZE);
    // The newest job sits at the head: the header's first link names its record.
    size_t r = get_u32(f, 4) - get_u32(f, 0);
    // The link must fall on the start of a record, otherwise none of the offsets below would mean
    // anything.
    ASSERT_EQ((r - JOB_FILE_HEADER) % JOB_FILE_RECORD, 0u);
    EXPECT_EQ(get_u32(f, r + 8), get_u32(f, 0) + r); // linked: its own offset
    EXPECT_EQ(get_u32(f, r + 12), 1u);
    // The length of 9 takes in the terminating zero, so the check also covers the end of the text.
    EXPECT_EQ(f.substr(r + 80, 9), std::string("name.txt\0", 9));
    EXPECT_EQ(f.substr(r + 208, 6), std::string("alice\0", 6));
    EXPECT_EQ(get_u32(f, r + 240), static_cast<uint32_t>(JOB_COMPLETED));
    EXPECT_EQ(get_u32(f, r + 252), static_cast<uint32_t>(now / 100));
    EXPECT_EQ(f.substr(r + 268, 10), std::string("192.0.2.7\0", 10));
    EXPECT_EQ(get_u32(f, r + 332), static_cast<uint32_t>(JOB_PROTO_TCP));
    // The byte counter is 64 bits wide and lies in the file low word first: 2000 here and 0 in the
    // word after it.
    EXPECT_EQ(get_u32(f, r + 336), 2000u);
    EXPECT_EQ(get_u32(f, r + 340), 0u);
    EXPECT_EQ(get_u32(f, r + 344), 3u);
    EXPECT_EQ(get_u32(f, r + 352), 0xFFFFFFFFu);
    EXPECT_EQ(get_u32(f, r + 356), 5u);
    EXPECT_EQ(f[r + 364], 0);
}

TEST_F(JobFile, WriteReadWriteGivesIdenticalBytes) {
    std::string first = three_jobs_saved(this);
    ASSERT_EQ(first.size(), JOB_FILE_SIZE);
    job_table_close();
    job_table_load();
    // Saving straight after a load must change nothing, so the load has to keep every record in
    // its place, the order of the list and the next id.
    job_table_save(1);
    EXPECT_EQ(read_file(), first);
}

TEST_F(JobFile, HistoryAndIdsContinueAfterRestart) {
    three_jobs_saved(this);
    // A receiver had just taken a record (at the head, no id yet) when the device stopped.
    job_init(job_alloc(), 0);
    job_table_close();
    job_table_load();
    // The record at the head has no id, so the next id cannot be taken from the newest record
    // alone.
    EXPECT_EQ(job_next_id(), 4u);
    ASSERT_NE(job_find(3), nullptr);
    EXPECT_STREQ(job_find(3)->name, "three");
    EXPECT_EQ(job_find(1)->bytes, 1u);
    EXPECT_EQ(print_job("four", "4")->id, 4u);
}

TEST_F(JobFile, IdsNeverRepeatWhenTheNewestRecordHasNoId) {
    three_jobs_saved(this);
    fake.test_refused = true; // a receiver waits for a busy port at shutdown
    PrintJob* waiting = job_init(job_alloc(), 0);
    // The port is refused, so the start fails and the record stays at the head without an id.
    job_start(waiting, 0);
    job_table_close();
    job_table_load();
    EXPECT_EQ(job_next_id(), 4u);
}

// How the run that crashes began: with no table file, or after an orderly restart, or after
// an orderly restart that followed a cleared history (whose ids no record holds any more).
enum class RunStart { NoFile, Restart, ClearedHistory };

class JobFileCrash : public JobTableTest, public ::testing::WithParamInterface<RunStart> {};

TEST_P(JobFileCrash, IdsGivenBeforeACrashAreNeverGivenAgain) {
    if (GetParam() != RunStart::NoFile) {
        three_jobs_saved(this);
        // After this no record holds ids 1 to 3, so the 4 expected below can only come from the id
        // mark in the file.
        if (GetParam() == RunStart::ClearedHistory) job_history_clear();
        job_table_close();
        job_table_load();
        EXPECT_EQ(job_next_id(), 4u); // an orderly restart goes on where it stopped
    }
    std::vector<uint32_t> given;
    for (const char* name : {"a", "b", "c"})
        given.push_back(print_job(name, "x")->id);
    // The process dies: the file stays as the disk holds it, without the shutdown's write.
    std::string left = read_file();
    ASSERT_EQ(left.size(), JOB_FILE_SIZE);
    job_table_close();
    write_file(left);
    job_table_load();
    uint32_t next = job_next_id();
    // After a crash ids may be skipped but never reused. After a restart, for example, a, b and c
    // get 4, 5 and 6, so the next id lies between 7 and 6 + JOB_ID_MARK_STEP.
    EXPECT_GT(next, given.back());
    EXPECT_LE(next, given.back() + JOB_ID_MARK_STEP);
    EXPECT_EQ(print_job("after", "y")->id, next);
    // Only this start leaves old history in the file. With no earlier file, id 3 belongs to job c,
    // and after a clear no record has it.
    if (GetParam() == RunStart::Restart) {
        EXPECT_STREQ(job_find(3)->name, "three");
    }
}

// Gives the test instances readable names instead of plain numbers.
std::string run_start_name(const ::testing::TestParamInfo<RunStart>& info) {
    switch (info.param) {
    case RunStart::NoFile:
        return "NoFile";
    case RunStart::Restart:
        return "Restart";
    case RunStart::ClearedHistory:
        return "ClearedHistory";
    }
    return "";
}

INSTANTIATE_TEST_SUITE_P(Runs, JobFileCrash,
                         ::testing::Values(RunStart::NoFile, RunStart::Restart,
                                           RunStart::ClearedHistory),
                         run_start_name);

TEST_F(JobFile, TheIdMarkIsWrittenOncePerStepOfIds) {
    three_jobs_saved(this); // ids 1 to 3; the save puts the mark at the next id
    EXPECT_EQ(get_u32(read_file(), JOB_FILE_ID_MARK), 4u);
    // Id 4 has reached the mark, so the mark moves one step ahead. The ids below the new mark are
    // then given without touching it again.
    print_job("four", "4");
    EXPECT_EQ(get_u32(read_file(), JOB_FILE_ID_MARK), 4u + JOB_ID_MARK_STEP);
    // Uses up ids 5 to 3 + JOB_ID_MARK_STEP, the last ones below the mark. The job after the loop
    // gets the id equal to the mark and moves it a second time.
    for (uint32_t id = 5; id < 4 + JOB_ID_MARK_STEP; ++id)
        print_job("more", "m");
    EXPECT_EQ(get_u32(read_file(), JOB_FILE_ID_MARK), 4u + JOB_ID_MARK_STEP);
    print_job("past the mark", "p");
    EXPECT_EQ(get_u32(read_file(), JOB_FILE_ID_MARK), 4u + 2 * JOB_ID_MARK_STEP);
}

TEST_F(JobFile, JobActiveAtShutdownIsAbortedAtStartWithoutEvent) {
    PrintJob* job = job_init(job_alloc(), 0);
    ASSERT_EQ(job_start(job, 0), 1);
    Buffer b;
    // The first data moves the job from pending to processing, the state in which the close then
    // saves it.
    job_write(job, buffer_of(&b, "half"));
    ASSERT_EQ(job->state, JOB_PROCESSING);
    job_table_close();
    // Time moves on between save and load, so the completion time below shows that the job ends at
    // the moment of the load and not of the save.
    now += 6000;
    // Events from before the shutdown are delivered first and then cleared, so whatever is in the
    // log afterwards comes from the load.
    run_ready();
    JobEventLog::events.clear();
    job_table_load();
    run_ready();
    PrintJob* again = job_find(1);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->state, JOB_ABORTED);
    EXPECT_EQ(again->state_reason, JOB_REASON_ABORTED);
    EXPECT_EQ(again->completion_time, now / 100);
    EXPECT_TRUE(JobEventLog::events.empty());
    EXPECT_EQ(job_accounting_count(0), 1);
}

TEST_F(JobFile, FileWrittenAtAnotherAddressIsRelocated) {
    std::string image = three_jobs_saved(this);
    // The list is noted as ids and names, since record pointers say nothing about the order in a
    // freshly loaded table.
    std::vector<std::string> names;
    for (PrintJob* j : list_records())
        names.push_back(std::to_string(j->id) + j->name);
    job_table_close();
    // The same table as a 32-bit device at 0xFFFFF000 would write it (links wrap past 2^32).
    const uint32_t base = 0xFFFFF000u;
    put_u32(image, 0, base);
    // Shifts one link and leaves null links null. The sum may wrap: offset 0x1004 becomes
    // 0x00000004, and subtracting the base in 32 bits gives 0x1004 again.
    auto move = [&](size_t at) {
        if (uint32_t w = get_u32(image, at)) put_u32(image, at, w + base);
    };
    // The header holds the two links of the list head; each record then has its two neighbour
    // links and the word with its own offset.
    move(4);
    move(8);
    for (int i = 0; i < JOB_POOL_RECORDS; ++i)
        for (size_t field : {0u, 4u, 8u})
            move(rec(i) + field);
    write_file(image);
    job_table_load();
    std::vector<std::string> after;
    for (PrintJob* j : list_records())
        after.push_back(std::to_string(j->id) + j->name);
    EXPECT_EQ(after, names);
    EXPECT_EQ(list_records().size(), static_cast<size_t>(JOB_POOL_RECORDS));
}

TEST_F(JobFile, RecordOutOfTheListAtShutdownComesBackAsFreeRecord) {
    three_jobs_saved(this);
    job_alloc(); // taken from the tail, never initialised
    // An allocated record belongs to no list until it is initialised, so the walk finds one fewer.
    EXPECT_EQ(list_records().size(), static_cast<size_t>(JOB_POOL_RECORDS - 1));
    job_table_close();
    job_table_load();
    EXPECT_EQ(list_records().size(), static_cast<size_t>(JOB_POOL_RECORDS));
    // The record returns at the tail, where free records are taken from, and not among the
    // history.
    EXPECT_EQ(list_records().back()->state, JOB_IDLE);
}

struct Corruption {
    const char* what;
    // Changes the saved image in place. The entries are lambdas without captures, so they fit a
    // plain function pointer.
    void (*apply)(std::string& image);
    // Tells whether the refusal message is required. With false the test does not look at the
    // error output at all.
    bool message;
};

// Each entry breaks one rule of the file: the exact size, links that name the start of a record, a
// ring that closes over all linked records, and states and printer indexes within range.
const Corruption corruptions[] = {
    {"empty file", [](std::string& f) { f.clear(); }, false},
    {"truncated", [](std::string& f) { f.resize(JOB_FILE_SIZE - 1); }, true},
    {"half a file", [](std::string& f) { f.resize(JOB_FILE_SIZE / 2); }, true},
    {"one byte too long", [](std::string& f) { f.push_back('\0'); }, true},
    {"head link inside a record", [](std::string& f) { put_u32(f, 4, get_u32(f, 4) + 4); }, true},
    {"head link past the block",
     [](std::string& f) { put_u32(f, 4, get_u32(f, 0) + JOB_FILE_SIZE); }, true},
    {"link naming the base word", [](std::string& f) { put_u32(f, rec(0), get_u32(f, 0)); }, true},
    {"link to another record breaks the ring",
     [](std::string& f) { put_u32(f, rec(0), get_u32(f, 0) + rec(5)); }, true},
    {"record linked to itself",
     [](std::string& f) {
         // Both links agree with each other, so comparing neighbours would find nothing wrong, but
         // a walk along the list would never get back to the head.
         put_u32(f, rec(1), get_u32(f, 0) + rec(1));
         put_u32(f, rec(1) + 4, get_u32(f, 0) + rec(1));
     },
     true},
    {"linked record outside the list",
     [](std::string& f) {
         // Head names record 9 alone, whose links name the head; the others claim to be linked.
         uint32_t b = get_u32(f, 0);
         // The head and record 9 form a small ring that is sound in itself. Only the count gives
         // it away, since the other records still carry their own offset as a sign of being
         // linked.
         put_u32(f, 4, b + rec(9));
         put_u32(f, 8, b + rec(9));
         put_u32(f, rec(9), b + 4);
         put_u32(f, rec(9) + 4, b + 4);
     },
     true},
    {"null link in the list", [](std::string& f) { put_u32(f, rec(2) + 4, 0); }, true},
    {"state out of range", [](std::string& f) { put_u32(f, rec(3) + 240, 10); }, true},
    {"negative state", [](std::string& f) { put_u32(f, rec(3) + 240, 0xFFFFFFFFu); }, true},
    {"printer index out of range", [](std::string& f) { put_u32(f, rec(4) + 356, 8); }, true},
};

class JobFileCorrupt : public JobTableTest, public ::testing::WithParamInterface<Corruption> {};

TEST_P(JobFileCorrupt, IsRefusedAndTheTableStartsEmpty) {
    std::string image = three_jobs_saved(this);
    // The close writes the file too, so it must come before the damaged image is put in place.
    job_table_close();
    GetParam().apply(image);
    write_file(image);
    ::testing::internal::CaptureStderr();
    job_table_load();
    std::string err = ::testing::internal::GetCapturedStderr();
    if (GetParam().message) {
        EXPECT_NE(err.find("/var/JobList.1: refused"), std::string::npos) << err;
    }
    EXPECT_EQ(job_find(1), nullptr);
    // A refused file gives nothing, not even its id mark, so numbering starts again at 1.
    EXPECT_EQ(job_next_id(), 1u);
    std::vector<PrintJob*> records = list_records();
    ASSERT_EQ(records.size(), static_cast<size_t>(JOB_POOL_RECORDS));
    for (PrintJob* j : records)
        EXPECT_EQ(j->state, JOB_IDLE);
    // The fresh table replaces the refused file.
    job_table_save(1);
    EXPECT_EQ(std::filesystem::file_size(file()), JOB_FILE_SIZE);
    job_table_close();
    job_table_load();
    EXPECT_EQ(list_records().size(), static_cast<size_t>(JOB_POOL_RECORDS));
}

INSTANTIATE_TEST_SUITE_P(Files, JobFileCorrupt, ::testing::ValuesIn(corruptions),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // description is converted: "empty file" becomes "empty_file".
                             std::string n = info.param.what;
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

TEST_F(JobFile, UnterminatedTextsAreCutAtTheirFieldEnd) {
    std::string image = three_jobs_saved(this);
    job_table_close();
    size_t r = get_u32(image, 4) - get_u32(image, 0); // newest record
    // Fills all 128 bytes of the name and leaves no terminating zero. The user name begins right
    // behind it at 208, so the load must end the text within the field, which leaves 127
    // characters.
    for (size_t i = 0; i < 128; ++i)
        image[r + 80 + i] = 'N';
    write_file(image);
    job_table_load();
    EXPECT_EQ(strlen(job_find(3)->name), 127u);
}

TEST_F(JobFile, ClearingTheHistoryKeepsActiveJobsAndWritesTheFile) {
    three_jobs_saved(this);
    PrintJob* active = job_init(job_alloc(), 0);
    ASSERT_EQ(job_start(active, 0), 1);
    job_history_clear();
    EXPECT_EQ(job_find(1), nullptr);
    // The active job keeps its record at the same address, because its receiving task still holds
    // the pointer.
    EXPECT_EQ(job_find(4), active);
    std::string f = read_file();
    ASSERT_EQ(f.size(), JOB_FILE_SIZE);
    int with_id = 0;
    // A cleared record has id 0, so only job 4 is counted in the file.
    for (int i = 0; i < JOB_POOL_RECORDS; ++i)
        with_id += get_u32(f, rec(i) + 12) != 0;
    EXPECT_EQ(with_id, 1);
}

TEST_F(JobFile, UnaccountedFinishedJobsAreCountedAtLoad) {
    three_jobs_saved(this);
    // Each of the two accounting readers has seen one different job out of three, so each must
    // find two left after the load.
    job_find(2)->accounted[0] = 1;
    job_find(3)->accounted[1] = 1;
    job_table_close();
    job_table_load();
    EXPECT_EQ(job_accounting_count(0), 2);
    EXPECT_EQ(job_accounting_count(1), 2);
}

TEST_F(JobFile, RecordsOutliveTheLastSaveForTheTasksThatHoldThem) {
    three_jobs_saved(this);
    PrintJob* job = job_init(job_alloc(), 0);
    ASSERT_EQ(job_start(job, 0), 1);
    Buffer b;
    ASSERT_EQ(job_write(job, buffer_of(&b, "first half")), 1);
    job_table_close(); // the shutdown's step; the receiving task goes on afterwards
    std::string saved = read_file();
    ASSERT_EQ(saved.size(), JOB_FILE_SIZE);

    // The write still reaches the port after the table has been closed, as the task's record
    // remains valid in memory.
    EXPECT_EQ(job_write(job, buffer_of(&b, ", second half")), 1);
    job_end(job);
    PrintJob* late = job_init(job_alloc(), 0); // no job starts during the shutdown
    // A start after the close is refused, since the last save could no longer record the job.
    EXPECT_EQ(job_start(late, 0), 0);
    EXPECT_EQ(late->state, JOB_IDLE);
    EXPECT_EQ(job->state, JOB_COMPLETED);
    EXPECT_EQ(fake.written, "122333first half, second half");
    job_history_clear(); // no write after the last one
    EXPECT_EQ(read_file(), saved);

    job_table_load(); // the next start: the job was active at the save
    ASSERT_NE(job_find(4), nullptr);
    EXPECT_EQ(job_find(4)->state, JOB_ABORTED);
    // Only the ten bytes of "first half" were counted at the save. What the task wrote after it is
    // not in the file.
    EXPECT_EQ(job_find(4)->bytes, 10u);
}

struct Obstacle {
    const char* what;
    void (*make)(const std::filesystem::path& file);
};

const Obstacle obstacles[] = {
    {"a directory", [](const std::filesystem::path& f) { std::filesystem::create_directory(f); }},
    {"a link into a missing directory",
     [](const std::filesystem::path& f) {
         // The link's target directory does not exist, so the file can be neither opened nor
         // created through it.
         std::filesystem::create_symlink(f.parent_path() / "missing" / "JobList.1", f);
     }},
};

class JobFileUnwritable : public JobTableTest, public ::testing::WithParamInterface<Obstacle> {};

TEST_P(JobFileUnwritable, JobsGoOnInMemoryWithOneMessage) {
    // Saves without keeping the file open, so the obstacle can take its place and the load has to
    // open the path anew.
    job_table_save(0);
    std::filesystem::remove(file());
    GetParam().make(file());
    ::testing::internal::CaptureStderr();
    job_table_load();
    for (const char* name : {"a", "b", "c"})
        print_job(name, "data");
    EXPECT_EQ(fake.written, "datadatadata");
    ASSERT_NE(job_find(3), nullptr); // the table lives on in memory
    EXPECT_EQ(job_find(3)->state, JOB_COMPLETED);
    // The clear and the close both try to write the file again, and neither may repeat the
    // message.
    job_history_clear();
    job_table_close();
    std::string err = ::testing::internal::GetCapturedStderr();
    size_t first = err.find("/var/JobList.1: ");
    ASSERT_NE(first, std::string::npos) << err;
    // Searching from just behind the first hit shows that the path is reported only once, however
    // many writes fail.
    EXPECT_EQ(err.find("/var/JobList.1", first + 1), std::string::npos) << err;
    EXPECT_NE(err.find("kept in memory only"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Files, JobFileUnwritable, ::testing::ValuesIn(obstacles),
                         [](const auto& info) {
                             std::string n = info.param.what;
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

TEST_F(JobFile, FileThatBecomesWritableAgainIsWritten) {
    job_table_save(0);
    std::filesystem::remove(file());
    std::filesystem::create_directory(file());
    ::testing::internal::CaptureStderr();
    job_table_load();
    print_job("kept", "1");
    // With the directory gone the path is free, and the next save must try it again although
    // earlier writes have failed.
    std::filesystem::remove(file());
    job_table_save(1); // created now
    EXPECT_EQ(std::filesystem::file_size(file()), JOB_FILE_SIZE);
    job_table_save(0);
    std::string err = ::testing::internal::GetCapturedStderr();
    // One line in total: the failure is reported once and the recovery without a word.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    job_table_load();
    ASSERT_NE(job_find(1), nullptr);
    EXPECT_STREQ(job_find(1)->name, "kept");
}

} // namespace
