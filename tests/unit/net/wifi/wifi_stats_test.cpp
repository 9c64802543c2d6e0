// One scan-list entry of the statistics section: the air's texts escaped in a page and
// without control characters in plain text; element dumps bounded by the output space.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/text_out.h"
#include "net/wifi/wifi.h"

namespace {

// The caller owns the returned entry and has to pass it to wifi_bss_free once its checks are done.
WifiBss* entry(const std::string& reply) {
    WifiBss* e = wifi_bss_new();
    wifi_bss_parse(e, reply.data(), reply.size());
    return e;
}

std::string write(const WifiBss* e, bool html, size_t capacity = 8192) {
    // The buffer starts as zeros and the result is rebuilt from its C string, so the returned size
    // is the length of the text, not the capacity.
    std::string buffer(capacity, '\0');
    TextOut out(buffer.data(), capacity);
    wifi_stats_entry(out, e, 1, html);
    return std::string(buffer.c_str());
}

TEST(WifiStatsEntry, AirTextsEscapedInPages) {
    // The ie digits hold three elements: 00 06 with the bytes 3c 62 3e 22 26 27, which spell
    // <b>"&', then 03 01 with channel 06, then an empty 00 00.
    WifiBss* e = entry("id=4\nbssid=02:00:00:00:00:01\nfreq=2437\nlevel=-40\nsnr=30\nnoise=-90\n"
                       "flags=[ESS]<b>\nssid=<script>x</script>&\n"
                       "ie=00063c623e2226270301060000\n");
    std::string html = write(e, true);
    EXPECT_NE(html.find("-- No.: 1 Id.:  4 --------------\n"), std::string::npos);
    EXPECT_NE(html.find("BSSID/SSID:      02:00:00:00:00:01/&lt;script&gt;x&lt;/script&gt;&amp;"),
              std::string::npos);
    EXPECT_NE(html.find("Flags:           [ESS]&lt;b&gt;"), std::string::npos);
    EXPECT_NE(html.find("IE:[00|  6] &lt;b&gt;&quot;&amp;&#39;   (Service Set Identity (SSID))"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("IE:[03|  1] 06    (DS Parameter Set)"), std::string::npos) << html;
    EXPECT_NE(html.find("Chan/Freq:       6/2437\n"), std::string::npos);
    EXPECT_NE(html.find("Level/SNR/Noise: -40/30/-90\n"), std::string::npos);
    // Searching the whole output also catches a raw bracket from a field that has no expectation
    // of its own above.
    EXPECT_EQ(html.find('<'), std::string::npos);
    wifi_bss_free(e);
}

TEST(WifiStatsEntry, ControlCharactersStrippedInText) {
    // The literal is split after \x07 because a hex escape takes in each hex digit that follows,
    // so the c would become part of the number.
    WifiBss* e = entry("bssid=b\nssid=a\x1b[2Jb\x07"
                       "c\nflags=[ESS]\x08\n");
    std::string text = write(e, false);
    // Just the ESC byte goes; the printable [2J after it stays.
    EXPECT_NE(text.find("BSSID/SSID:      b/a[2Jbc\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Flags:           [ESS]\n"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    wifi_bss_free(e);
}

TEST(WifiStatsEntry, LongElementDumpsStayInTheBuffer) {
    // Type dd and length ff announce 255 bytes, the longest an element can be, and the loop
    // supplies exactly that many.
    std::string ie = "dd" + std::string("ff");
    for (int i = 0; i < 255; ++i)
        ie += "ab";
    WifiBss* e = entry("bssid=b\nie=" + ie + ie + "\n");
    std::string text = write(e, false);
    EXPECT_NE(text.find("\n            AB "), std::string::npos); // rows of 32 bytes
    std::string cut = write(e, false, 100);
    // A capacity of 100 leaves 99 characters and the terminating NUL.
    EXPECT_EQ(cut.size(), 99u);
    wifi_bss_free(e);
}

} // namespace
