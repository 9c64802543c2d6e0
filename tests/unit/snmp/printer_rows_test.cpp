// Rows computed from other subsystems: the job table, the Printer MIB input, output, marker,
// interpreter and alert groups of a printer port, the action variable's status page, the
// second trap destination and the dot3 row of the transmission group.
#include <cstdio>
#include <cstring>
#include <string>

#include "printing/jobs/jobs.h"
#include "printing/ports/ports.h"
#include "snmp/mib_handlers.h"
#include "snmp_fixture.h"

namespace {

// A printer on port 1 whose status word and status-session answers the test sets.
struct ScriptedPrinter {
    static inline int32_t status = 0;
    static inline bool answers = true; // false: a printer without a status session

    static int control(PeripheralIO* p, int handle, int code, intptr_t arg) {
        if (code == PCTL_STATUS_WORD) {
            *reinterpret_cast<int32_t*>(arg) = status;
            return 0;
        }
        if (!answers) return g_base_port_ops.control(p, handle, code, arg);
        auto* number = reinterpret_cast<int32_t*>(arg);
        auto* text = reinterpret_cast<PortTextBuffer*>(arg);
        switch (code) {
        case 81: // memory
            *number = 65536;
            return 0;
        case 109: // capacity unit: sheets
            *number = 8;
            return 0;
        case 140: // maximum capacity of input 1
            *number = 250;
            return 0;
        case 110: // name of input 1
            snprintf(text->text, text->size, "Tray 1");
            return 0;
        case 120: // output name
            snprintf(text->text, text->size, "Face down");
            return 0;
        default:
            return -1;
        }
    }
};

struct Row {
    const char* oid;
    const char* expected;
};

void expect_rows(const Row* rows, size_t n) {
    for (size_t i = 0; i < n; ++i)
        EXPECT_EQ(get(rows[i].oid), rows[i].expected) << rows[i].oid;
}

constexpr uint16_t PAPER_EMPTY = 0x2;

class PrinterRowsTest : public SnmpTest {
  protected:
    PeripheralIO printer;
    PortOps ops = g_base_port_ops;

    void SetUp() override {
        SnmpTest::SetUp();
        ScriptedPrinter::status = 0;
        ScriptedPrinter::answers = true;
        ops.control = ScriptedPrinter::control;
        printer.ops = &ops;
        printer.port_index = 0;
        port_set_active(0, &printer);
        job_table_load();
    }
    void TearDown() override {
        port_set_active(0, port_placeholder());
        snmp_sources_clear();
        SnmpTest::TearDown();
    }

    // A finished job as a receiver leaves it.
    PrintJob* job(const char* name, uint64_t bytes, int32_t pages) {
        PrintJob* j = job_init(job_alloc(), 0);
        job_set_name(j, name);
        job_set_user(j, "ann");
        job_set_host(j, "192.0.2.7");
        j->protocol = JOB_PROTO_LPR;
        j->bytes = bytes;
        j->pages = pages;
        j->state = JOB_COMPLETED;
        j->creation_time = 100;
        j->completion_time = 130;
        return j;
    }
};

TEST_F(PrinterRowsTest, JobTableShowsTheJobsFromTheListHead) {
    job("first.ps", 2048, 3);
    job("second.pdf", 0x180000000ull, 12); // past 31 bits: counted in KB
    // The newest job is at the list head.
    const Row rows[] = {
        {"1.3.6.1.4.1.9157.2.22.1.0", "2"},
        {"1.3.6.1.4.1.9157.2.22.2.1.4.1", "second.pdf"},
        {"1.3.6.1.4.1.9157.2.22.2.1.4.2", "first.ps"},
        {"1.3.6.1.4.1.9157.2.22.2.1.2.2", "9"}, // completed
        {"1.3.6.1.4.1.9157.2.22.2.1.3.2", "2"}, // LPR
        {"1.3.6.1.4.1.9157.2.22.2.1.5.2", "ann@192.0.2.7"},
        {"1.3.6.1.4.1.9157.2.22.2.1.6.2", "2048"},
        {"1.3.6.1.4.1.9157.2.22.2.1.11.2", "0"},
        {"1.3.6.1.4.1.9157.2.22.2.1.6.1", "6291456"},
        {"1.3.6.1.4.1.9157.2.22.2.1.11.1", "1"},
        {"1.3.6.1.4.1.9157.2.22.2.1.8.2", "30"},
        {"1.3.6.1.4.1.9157.2.22.2.1.9.2", "1"},
        {"1.3.6.1.4.1.9157.2.22.2.1.10.1", "12"},
        {"1.3.6.1.4.1.9157.2.22.2.1.4.3", "error 3"}, // beyond the jobs: badValue
    };
    expect_rows(rows, sizeof rows / sizeof rows[0]);
    EXPECT_EQ(set_integer("1.3.6.1.4.1.9157.2.22.2.1.2.1", 7), SNMP_READ_ONLY);
    // A walk passes over the rows past the jobs: two rows per column.
    std::vector<std::string> names = walk("1.3.6.1.4.1.9157.2.22", "1.3.6.1.4.1.9157.2.22.");
    ASSERT_EQ(names.size(), 1u + 11 * 2);
    EXPECT_EQ(names[1], "1.3.6.1.4.1.9157.2.22.2.1.1.1");
    EXPECT_EQ(names[3], "1.3.6.1.4.1.9157.2.22.2.1.2.1");
}

// The Epson status reader's answer for an EPSON printer: hrDeviceStatus of port 1 only.
int epson_answer(const SnmpOid* oid, SnmpValue* value, int port) {
    SnmpOid status = oid_of("1.3.6.1.2.1.25.3.2.1.5.1");
    if (port != 0 || oid->length != status.length ||
        memcmp(oid->content, status.content, status.length) != 0)
        return SNMP_NO_SUCH_NAME;
    value->type = SNMP_T_INTEGER;
    value->integer = 3; // warning
    value->length = 4;
    return SNMP_NO_ERROR;
}

TEST_F(PrinterRowsTest, AnEpsonPrintersOwnAnswerTakesThePlaceOfTheRow) {
    PortFeature epson;
    epson.name = "epson";
    epson.epson_mib = epson_answer;
    port_feature_add(&epson);
    const char* status = "1.3.6.1.2.1.25.3.2.1.5.1";
    EXPECT_EQ(get(status), "2"); // not an EPSON printer: running, from the status word
    printer.brand = 3;
    EXPECT_EQ(get(status), "3");
    SnmpOid oid = oid_of("1.3.6.1.2.1.25.3.2.1.5");
    SnmpValue value;
    EXPECT_EQ(mib_getnext(&oid, &value, 0), SNMP_NO_ERROR);
    EXPECT_EQ(dotted(oid), status);
    EXPECT_EQ(value.integer, 3u);
    // The rows the printer does not answer come from the table.
    EXPECT_EQ(mib_getnext(&oid, &value, 0), SNMP_NO_ERROR);
    EXPECT_EQ(dotted(oid), "1.3.6.1.2.1.25.3.2.1.6.1");
    port_feature_remove(&epson);
}

TEST_F(PrinterRowsTest, PrinterValuesComeFromTheStatusSession) {
    const Row rows[] = {
        {"1.3.6.1.2.1.25.2.3.1.5.1", "65536"}, // hrStorageSize
        {"1.3.6.1.2.1.25.2.3.1.6.1", "65536"}, // hrStorageUsed
        {"1.3.6.1.2.1.43.8.2.1.8.1.1", "8"},   // prtInputCapacityUnit
        {"1.3.6.1.2.1.43.8.2.1.9.1.1", "250"}, // prtInputMaxCapacity
        {"1.3.6.1.2.1.43.8.2.1.10.1.1", "-3"}, // current level: some paper
        {"1.3.6.1.2.1.43.8.2.1.13.1.1", "Tray 1"},
        {"1.3.6.1.2.1.43.9.2.1.2.1.1", "4"}, // prtOutputType
        {"1.3.6.1.2.1.43.9.2.1.4.1.1", "-2"},
        {"1.3.6.1.2.1.43.9.2.1.7.1.1", "Face down"},
        {"1.3.6.1.2.1.43.9.2.1.20.1.1", "3"},
        {"1.3.6.1.2.1.43.10.2.1.3.1.1", "7"},  // impressions
        {"1.3.6.1.2.1.43.10.2.1.15.1.1", "0"}, // marker idle, no alert
        {"1.3.6.1.2.1.43.15.1.1.5.1.3", "PCLXL"},
        {"1.3.6.1.2.1.43.15.1.1.2.1.1", "error 2"}, // the session does not tell
    };
    expect_rows(rows, sizeof rows / sizeof rows[0]);
}

TEST_F(PrinterRowsTest, APrinterWithoutSessionAnswersMemoryZeroAndNoInputName) {
    ScriptedPrinter::answers = false;
    EXPECT_EQ(get("1.3.6.1.2.1.25.2.3.1.5.1"), "0");
    EXPECT_EQ(get("1.3.6.1.2.1.43.8.2.1.13.1.1"), "error 2");
    // A walk of the Printer MIB passes over what the printer cannot tell.
    std::vector<std::string> names = walk("1.3.6.1.2.1.43", "1.3.6.1.2.1.43.");
    EXPECT_FALSE(names.empty());
    for (const std::string& n : names)
        EXPECT_NE(n.rfind("1.3.6.1.2.1.43.8.2.1.13.", 0), 0u) << n;
    EXPECT_EQ(names.back().rfind("1.3.6.1.2.1.43.15.", 0), 0u) << names.back();
}

TEST_F(PrinterRowsTest, AlertRowsFollowTheStatusWord) {
    EXPECT_TRUE(walk("1.3.6.1.2.1.43.18", "1.3.6.1.2.1.43.18.").empty());
    ScriptedPrinter::status = PAPER_EMPTY;
    const Row rows[] = {
        {"1.3.6.1.2.1.43.18.1.1.2.1.1", "3"},   // critical
        {"1.3.6.1.2.1.43.18.1.1.4.1.1", "8"},   // input group
        {"1.3.6.1.2.1.43.18.1.1.7.1.1", "808"}, // inputMediaSupplyEmpty
        {"1.3.6.1.2.1.43.18.1.1.8.1.1", "Paper out"},
        {"1.3.6.1.2.1.43.18.1.1.7.1.3", "error 2"}, // no toner alert
        {"1.3.6.1.2.1.43.8.2.1.10.1.1", "0"},       // the input is empty
        {"1.3.6.1.2.1.25.3.5.1.1.1", "1"},          // hrPrinterStatus other
    };
    expect_rows(rows, sizeof rows / sizeof rows[0]);
    std::vector<std::string> names = walk("1.3.6.1.2.1.43.18", "1.3.6.1.2.1.43.18.");
    ASSERT_EQ(names.size(), 8u); // one row, columns 2 to 9
    EXPECT_EQ(names[0], "1.3.6.1.2.1.43.18.1.1.2.1.1");
    EXPECT_EQ(names[7], "1.3.6.1.2.1.43.18.1.1.9.1.1");
    ScriptedPrinter::status = 0;
    EXPECT_EQ(get("1.3.6.1.2.1.43.18.1.1.7.1.1"), "error 2");
}

TEST_F(PrinterRowsTest, ActionVariableStartsTheStatusPageOnAPortOfTheProduct) {
    static std::vector<int> started;
    started.clear();
    static SnmpPageSource pages;
    pages.start_status_page = [](int port, const char*) {
        started.push_back(port);
        return true;
    };
    snmp_page_source_add(&pages);
    constexpr const char* ACTION = "1.3.6.1.4.1.9157.2.8.1.0";
    ASSERT_EQ(g_product.printer_ports, 1u);
    EXPECT_EQ(set_integer(ACTION, 11), SNMP_NO_ERROR);
    EXPECT_EQ(get(ACTION), "0");
    EXPECT_EQ(set_integer(ACTION, 12), SNMP_NO_ERROR); // the product has no second port
    EXPECT_EQ(get(ACTION), "-1");
    EXPECT_EQ(started, std::vector<int>{0});
    g_snmp_after_action = 4;
    EXPECT_EQ(set_integer(ACTION, 10), SNMP_NO_ERROR);
    EXPECT_EQ(get(ACTION), "-2");
    EXPECT_EQ(g_snmp_after_action, 2);
    g_snmp_after_action = 4;
}

TEST_F(SnmpTest, SecondTrapDestinationAndTransmissionRow) {
    SnmpOid oid = oid_of("1.3.6.1.4.1.9157.2.7.2.0");
    SnmpValue value;
    value.type = SNMP_T_OCTETS;
    memcpy(value.bytes, "192.0.2.9", 9);
    value.length = 9;
    ASSERT_EQ(mib_set(&oid, &value, 0), SNMP_NO_ERROR);
    EXPECT_STREQ(g_params.nf_trap_ip2, "192.0.2.9");
    EXPECT_EQ(get("1.3.6.1.4.1.9157.2.7.2.0"), "192.0.2.9");
    EXPECT_EQ(get("1.3.6.1.2.1.10.7.2.1.1.1"), "1");  // dot3StatsIndex
    EXPECT_EQ(get("1.3.6.1.2.1.10.7.2.1.13.1"), "0"); // dot3StatsFrameTooLongs
    EXPECT_EQ(get("1.3.6.1.2.1.10.7.2.1.12.1"), "error 2");
}

} // namespace
