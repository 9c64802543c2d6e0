// The printer status mail: which change starts it, who gets a mail, its subject and body.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/ber.h"
#include "kernel/kernel.h"
#include "mail/status_mail.h"
#include "params/params.h"
#include "printer_mail_fixture.h"
#include "printing/ports/ports.h"

namespace {

// Checks the mail sent when a printer's status bits change: which change is worth a mail, who
// receives it, and what the subject and body say. mail() composes recipient k's mail from the old
// and the new status, with no task involved. Separate tests cover the decision by masks and the
// start of the "mail" task. StatusMailMemoryTest adds a printer with its own MIB answers, for the
// memory and page counter lines. Ports, parameters and tasks are global, so tests and fixtures
// reset what they change.
class StatusMailTest : public PrinterMailTest {
  protected:
    void SetUp() override {
        PrinterMailTest::SetUp();
        g_params.nf_mail_addr1 = const_cast<char*>("one@example.com");
        g_params.nf_mail_addr2 = const_cast<char*>("two@example.com");
        g_params.nf_mail_pr1 = 1;
        g_params.nf_mail_pr2 = 1;
        g_params.nf[0].mail_mask1 = 0x2;  // paper empty
        g_params.nf[0].mail_mask2 = 0x80; // offline
    }
    // Subject and body of recipient k's mail, or "none".
    std::string mail(int k, uint16_t last, uint16_t status, std::string* body = nullptr) {
        char block[2048];
        const char* text = nullptr;
        size_t length = 0;
        if (!status_mail_compose(k, 0, last, status, block, sizeof block, &text, &length))
            return "none";
        // When no mail is made, the caller's string keeps its former text.
        if (body) body->assign(text, length);
        return block;
    }
};

TEST_F(StatusMailTest, EachRecipientSeesOnlyItsWatchedBits) {
    // 0x82 sets bits 0x80 and 0x02 together. Mask 0x2 leaves "Paper empty" for recipient 1, and
    // mask 0x80 leaves "Offline" for recipient 2.
    EXPECT_EQ(mail(1, 0, 0x82), "Printer Port: Paper empty");
    EXPECT_EQ(mail(2, 0, 0x82), "Printer Port: Offline");
}

TEST_F(StatusMailTest, ChangesOutsideTheMaskSendNothing) {
    EXPECT_EQ(mail(1, 0, 0x1), "none");
    EXPECT_EQ(mail(2, 0x2, 0x0), "none");
}

TEST_F(StatusMailTest, BackToZeroEndsInOk) {
    // The bit that went away lies in the mask, so a mail is due. No watched bit is left to name,
    // so the subject says "OK".
    EXPECT_EQ(mail(1, 0x2, 0x0), "Printer Port: OK");
}

TEST_F(StatusMailTest, SwitchOrAddressOffSendsNothing) {
    g_params.nf_mail_pr1 = 0;
    EXPECT_EQ(mail(1, 0, 0x2), "none");
    // Switched on again, so that the next check depends on the empty address alone.
    g_params.nf_mail_pr1 = 1;
    g_params.nf_mail_addr1 = const_cast<char*>("");
    EXPECT_EQ(mail(1, 0, 0x2), "none");
}

TEST_F(StatusMailTest, SeveralPortsNameThePort) {
    g_product.printer_ports = 2;
    std::string body;
    // Port index 0 is shown as 1. With a single port the number is left out, and so is the port
    // line of the body.
    EXPECT_EQ(mail(1, 0, 0x2, &body), "Printer Port 1: Paper empty");
    EXPECT_EQ(body.rfind("Printer port:", 0), 0u) << body;
}

TEST_F(StatusMailTest, BodyLinesAndFlagList) {
    std::string body;
    mail(1, 0, 0x2, &body);
    EXPECT_EQ(body.find("Printer port:"), std::string::npos); // one port: no port line
    // No printer data is set here: the labels are printed all the same, with nothing after the
    // padding.
    EXPECT_NE(body.find("Printer model:            \r\n"), std::string::npos) << body;
    EXPECT_NE(body.find("Manufacturer:             \r\n"), std::string::npos) << body;
    // Flags that are not set are listed too, with an empty box. Just 0x2 is set, so "Paper empty"
    // has the cross.
    EXPECT_NE(body.find("Status:\r\n  ( ) Paper jam\r\n  (X) Paper empty\r\n  ( ) Toner low\r\n"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("  ( ) Miscellaneous error\r\n"), std::string::npos);
    EXPECT_EQ(body.substr(body.size() - 2), "\r\n");
}

TEST_F(StatusMailTest, MailWantedOnlyWhenTheChangedBitsMeetASwitchedOnMask) {
    struct Case {
        const char* name;
        uint8_t pr1, pr2;
        uint16_t mask1, mask2;
        uint16_t changed;
        bool wanted;
    };
    // A mail is wanted when the changed bits meet the mask of a recipient that is switched on. In
    // the last case mask 1 holds 0x2 but recipient 1 is off, and recipient 2 is on but watches
    // 0x1, so the answer is no.
    const Case cases[] = {
        {"no recipient", 0, 0, 0xffff, 0xffff, 0x2, false},
        {"recipient 1, bit in its mask", 1, 0, 0x2, 0, 0x2, true},
        {"recipient 1, bits outside its mask", 1, 0, 0x1, 0, 0x2, false},
        {"recipient 2 only", 0, 1, 0x1, 0x2, 0x2, true},
        {"both met", 1, 1, 0x2, 0x2, 0x2, true},
        {"mask of a switched-off recipient", 0, 1, 0x2, 0x1, 0x2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_params.nf_mail_pr1 = c.pr1;
        g_params.nf_mail_pr2 = c.pr2;
        g_params.nf[0].mail_mask1 = c.mask1;
        g_params.nf[0].mail_mask2 = c.mask2;
        EXPECT_EQ(status_mail_wanted(0, c.changed), c.wanted);
    }
    // The last case leaves recipient 2 on with mask 0x1, which 0xffff would meet, so it is the
    // port number that gives false here.
    EXPECT_FALSE(status_mail_wanted(-1, 0xffff));
    EXPECT_FALSE(status_mail_wanted(PORT_COUNT, 0xffff));
}

// The live tasks named "mail": a freed slot keeps the name of the task it last held.
int mail_tasks() {
    int count = 0;
    for (int id = 0; id < TASK_MAX; ++id) {
        const TaskSlot* slot = task_slot(id);
        if (slot->state != TASK_FREE && slot->name && strcmp(slot->name, "mail") == 0) ++count;
    }
    return count;
}

TEST_F(StatusMailTest, WatchedChangeStartsOneMailTaskWhicheverAsked) {
    // Clears tasks left from before, since mail_tasks() counts over the whole task table.
    task_kernel_reset();
    status_mail_changed(0, 0x0, 0x1); // outside both masks
    EXPECT_EQ(mail_tasks(), 0);
    status_mail_changed(0, 0x0, 0x82); // both recipients watch a changed bit
    EXPECT_EQ(mail_tasks(), 1);
    status_mail_changed(0, 0x82, 0x0); // the running task mails this change itself
    EXPECT_EQ(mail_tasks(), 1);
    // Without this reset the task from above would still be counted, and the next check would pass
    // without a new start.
    task_kernel_reset();
    status_mail_changed(0, 0x2, 0x0); // a watched bit going away counts too
    EXPECT_EQ(mail_tasks(), 1);
    task_kernel_reset();
}

// A printer that answers MIB requests itself, with the integer values given.
struct MibAnswer {
    std::string oid; // BER content
    int32_t value;
};
// The port operations are plain functions that cannot see the fixture, so their answers come from
// this global. SetUp fills it and TearDown empties it.
std::vector<MibAnswer> g_mib;

int fake_mib_get(PeripheralIO*, MibRequest* request) {
    // Object ids are raw bytes, so they are compared by length and content, not as terminated
    // strings.
    std::string asked(reinterpret_cast<const char*>(request->oid->content), request->oid->length);
    for (const MibAnswer& a : g_mib) {
        if (a.oid != asked) continue;
        request->value->type = SNMP_T_INTEGER;
        request->value->integer = static_cast<uint32_t>(a.value);
        return 0;
    }
    return 2; // noSuchName
}

int answers(PeripheralIO*) {
    return 1;
}

// Holds just the content bytes, without tag and length, because fake_mib_get compares them with
// the content of the requested id.
const std::string MEMORY_OBJECT("\x2b\x06\x01\x04\x01\xcb\x53\x2b\x05\x01\x01\x0b\x01", 13);
const std::string STORAGE_SIZE("\x2b\x06\x01\x02\x01\x19\x02\x03\x01\x05\x01", 11);

class StatusMailMemoryTest : public StatusMailTest {
  protected:
    void SetUp() override {
        StatusMailTest::SetUp();
        // A copy of the base operations, so the entries replaced below affect this printer alone
        // and the others keep their base behaviour.
        ops_ = g_base_port_ops;
        ops_.answers_mib = answers;
        ops_.mib_get = fake_mib_get;
        printer_.ops = &ops_;
        printer_.kind = PORT_KIND_USB;
        printer_.connected = 1;
        port_set_physical(0, &printer_);
        port_set_active(0, &printer_);
        // The 1023 extra bytes show the rounding: 4195327 / 1024 is just under 4097, and the line
        // must say 4096.
        g_mib = {{MEMORY_OBJECT, 8192}, {STORAGE_SIZE, 4194304 + 1023}};
    }
    void TearDown() override {
        // The base TearDown restores parameters and product data but not the ports, so the tables
        // are reset here, while printer_ still exists.
        port_tables_init();
        g_mib.clear();
        StatusMailTest::TearDown();
    }
    // The value of the body's printer memory line.
    std::string memory_line(int brand) {
        printer_.brand = brand;
        std::string body;
        mail(1, 0, 0x2, &body);
        const std::string label = "Printer memory:";
        size_t at = body.find(label);
        if (at == std::string::npos) return "no line";
        // Skips the padding after the label. With no value the search stops at the line's "\r",
        // and the result is an empty string.
        at = body.find_first_not_of(' ', at + label.size());
        return body.substr(at, body.find("\r\n", at) - at);
    }

    PortOps ops_{};
    PeripheralIO printer_;
};

TEST_F(StatusMailMemoryTest, MemoryLineFromThePrintersOwnMib) {
    EXPECT_EQ(memory_line(2), "8192 KByte"); // the edition's memory object, in KB
    EXPECT_EQ(memory_line(1), "4096 KByte"); // hrStorageSize.1 in bytes, rounded down
    EXPECT_EQ(memory_line(3), "");           // no source for other printers
    // With no entries left, fake_mib_get answers each request with noSuchName. The line stays, but
    // its value is empty.
    g_mib.clear();
    EXPECT_EQ(memory_line(2), ""); // the printer does not answer
}

int page_counter_control(PeripheralIO* p, int handle, int code, intptr_t arg) {
    // Other codes go on to the base function, so the printer differs in the page counter alone.
    if (code != PORT_CODE_PAGE_COUNTER) return g_base_port_ops.control(p, handle, code, arg);
    *reinterpret_cast<int32_t*>(arg) = 12345;
    return 0;
}

TEST_F(StatusMailMemoryTest, PageCounterLineOnlyWhenThePrinterKeepsOne) {
    std::string body;
    mail(1, 0, 0x2, &body);
    EXPECT_EQ(body.find("Printer page counter:"), std::string::npos) << body;
    // printer_.ops points to ops_, so the new entry takes effect at once. Before it, the base
    // control gave no counter and the whole line was missing, unlike the memory line, which stays
    // with an empty value.
    ops_.control = page_counter_control;
    mail(1, 0, 0x2, &body);
    EXPECT_NE(body.find("Printer page counter:     12345\r\n"), std::string::npos) << body;
}

} // namespace
