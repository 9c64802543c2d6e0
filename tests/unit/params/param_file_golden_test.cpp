// "/etc/params.dat" is the same bytes on every processor: a fixed sequence of changes (with a
// compaction) must leave the golden image (the cross build runs this test on the board's
// processor too).
#include "param_fixture.h"
#include "golden_image.h"

namespace {

using ParamFileGolden = DeviceRoot;

TEST_F(ParamFileGolden, ChangesAndCompactionLeaveTheGoldenImage) {
    write_product("device_types=UC\nusb_ports_phy=1\ndefault_name=NP\n");
    testing::internal::CaptureStderr();
    load_device();
    ASSERT_EQ(params_set("sys_location", "Lab 2"), 0);
    ASSERT_EQ(params_set("tp_port", "5001"), 0);
    ASSERT_EQ(params_set("bonjour", "off"), 0);
    const uint8_t addr[4] = {192, 0, 2, 9};
    ASSERT_EQ(params_store_ip_addr(addr, IP_SET_BY_PRINTER_PANEL), 0);
    // Enough long contacts to fill the file: it is compacted to the newest record of each.
    for (int i = 0; i < 150; ++i)
        ASSERT_EQ(params_set("sys_contact", (std::string(50, 'c') + std::to_string(i)).c_str()), 0);
    ASSERT_EQ(params_set("sys_location", "Hall 7"), 0);
    testing::internal::GetCapturedStderr();

    std::string image = read_file("/etc/params.dat");
    ASSERT_EQ(image.size(), PARAMS_FILE_SIZE);
    auto golden_file = std::filesystem::path(__FILE__).parent_path() / "golden" / "params.dat.hex";
    EXPECT_EQ(golden::compare(image, golden_file, 0xFF), "");
}

} // namespace
