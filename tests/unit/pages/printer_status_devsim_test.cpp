// The printer status information for a simulated USB printer whose device ID carries markup.
#include <string>
#include <vector>

#include "pages/printer_pages.h"
#include "printing/usb/usb_port_fixture.h"

namespace {

// Connects a simulated USB printer whose device ID holds markup characters and checks that the
// status page shows the ID as escaped text. page() renders into a 16384-byte buffer and keeps the
// returned length.
class PrinterStatusDevsimTest : public UsbPortSimTest {
  protected:
    static std::string page() {
        std::vector<char> buffer(16384);
        int length = printer_status_page(buffer.data(), buffer.size());
        return std::string(buffer.data(), size_t(length));
    }
};

TEST_F(PrinterStatusDevsimTest, MarkupInThePrintersDeviceIdIsShownAsText) {
    printer(0, "id MFG:Acme<script>alert(1)</script>;MDL:A&B \"1\";CMD:PCL;");
    // The ID is given to the simulated printer before the port connects; the assertion stops the
    // test if there is no connection to report on.
    port_->connect(0);
    ASSERT_TRUE(port_->connected);
    std::string text = page();
    EXPECT_NE(text.find("MFG:Acme&lt;script&gt;alert(1)&lt;/script&gt;;\n<TR><TD><TD>"
                        "MDL:A&amp;B &quot;1&quot;;\n<TR><TD><TD>CMD:PCL;\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<TR><TD>Device status:<TD>USB2.0:  SimPrinter 100, devnum: 2"),
              std::string::npos)
        << text;
    // Finding the escaped text does not exclude a raw copy elsewhere in the page, so the raw forms
    // are searched for as well.
    EXPECT_EQ(text.find("<script>"), std::string::npos);
    EXPECT_EQ(text.find("A&B"), std::string::npos);
}

} // namespace
