// The embedded images and licence pages: every image is a sound PNG (or icon) of its size, each
// edition gets its own logos, the answers carry the exact headers, and the licence pages send
// the data files byte for byte.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "net/interface/interface.h"
#include "product/product.h"
#include "web/http_connection.h"
#include "web/image_pages.h"
#include "web/page_table.h"
#include "web/web_blobs.h"

namespace {

// The embedded images are checked in three steps: the stored bytes as files, the choice of image
// by edition, and the answers of the registered page generators. The PNG check walks the chunks
// with big-endian reads and inflates the pixels. The edition and page tests overwrite global
// device state, so their fixtures save it first and restore it afterwards. Image answers are built
// in the connection's output area, whereas licence texts go out through its stream and are read
// back from the other end of a socket pair.
uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Width and height come from IHDR. Most errors leave them 0, but a wrong amount of pixel data
// keeps them, so the report still shows the size.
struct PngInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    std::string error; // empty when the file is sound
};

// Walks the chunks (lengths and CRCs), reads IHDR and inflates the IDAT data, which must be
// exactly one filter byte and the pixel bytes per row.
PngInfo check_png(const uint8_t* data, size_t size) {
    PngInfo info;
    static const uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The size is tested first, so the comparison does not read past a shorter file.
    if (size < 8 || memcmp(data, SIGNATURE, 8) != 0) return {0, 0, "signature"};
    std::string idat;
    int bits_per_pixel = 0;
    bool ended = false;
    for (size_t at = 8; at < size && !ended;) {
        // A chunk takes at least 12 bytes: 4 each for length, type and CRC.
        if (size - at < 12) return {0, 0, "truncated chunk"};
        uint32_t length = be32(data + at);
        // The length is compared with what is left instead of being added to the position, so a
        // huge value cannot overflow. The check above keeps the subtraction from going below zero.
        if (length > size - at - 12) return {0, 0, "chunk length"};
        std::string type(reinterpret_cast<const char*>(data + at + 4), 4);
        const uint8_t* body = data + at + 8;
        // The CRC covers the type and the body but not the length field, hence the start at offset
        // 4 and the 4 extra bytes.
        uint32_t crc = static_cast<uint32_t>(crc32(0, data + at + 4, length + 4));
        if (crc != be32(body + length)) return {0, 0, "crc of " + type};
        if (type == "IHDR") {
            info.width = be32(body);
            info.height = be32(body + 4);
            int depth = body[8], colour = body[9];
            // Colour type 2 is RGB, 4 grey with alpha and 6 RGB with alpha; grey and palette
            // images have one channel. Depth 8 with type 6 gives 32 bits per pixel.
            int channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
            bits_per_pixel = depth * channels;
        } else if (type == "IDAT") {
            // The IDAT chunks together form one zlib stream, so they are joined before inflating.
            idat.append(reinterpret_cast<const char*>(body), length);
        } else if (type == "IEND") {
            ended = true;
        }
        at += 12 + length;
    }
    if (!ended || bits_per_pixel == 0) return {0, 0, "no IHDR or IEND"};
    // The pixel bits of a row are rounded up to whole bytes after the filter byte. At 1 bit per
    // pixel a width of 26 gives (26 + 7) / 8 = 4 bytes, so a row of 5.
    size_t row = 1 + (info.width * static_cast<size_t>(bits_per_pixel) + 7) / 8;
    // The spare byte exposes surplus data: one byte too many still inflates and fails the size
    // check below, and more than that makes uncompress() fail.
    std::string pixels(row * info.height + 1, '\0');
    uLongf got = pixels.size();
    if (uncompress(reinterpret_cast<Bytef*>(pixels.data()), &got,
                   reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK)
        return {0, 0, "inflate"};
    if (got != row * info.height) info.error = "pixel data size";
    return info;
}

struct ImageSize {
    const char* name;
    uint32_t width;
    uint32_t height;
};

// Every embedded image, with the sizes the pages rely on (the flag strip: ten 48x30 flags at
// steps of 50 pixels).
const ImageSize IMAGES[] = {
    {"logo1", 160, 50},
    {"logo1_qel", 160, 50},
    {"logo1_halvern", 160, 50},
    {"logo1_project", 160, 50},
    {"logo1_project_wlan", 160, 50},
    {"logo2", 200, 60},
    {"logo2_project", 200, 60},
    {"logo2_halvern", 200, 60},
    {"logo2_partner", 200, 60},
    {"logo4", 120, 40},
    {"wlan000", 26, 16},
    {"wlan020", 26, 16},
    {"wlan040", 26, 16},
    {"wlan060", 26, 16},
    {"wlan080", 26, 16},
    {"wlan100", 26, 16},
    {"hlvwlan", 32, 32},
    {"hlvlan", 32, 32},
    {"wlan", 24, 24},
    {"lan", 24, 24},
    {"flags", 9 * 50 + 48, 30},
};

TEST(WebImages, EveryImageIsASmallSoundPng) {
    for (const ImageSize& image : IMAGES) {
        SCOPED_TRACE(image.name);
        const WebBlob* blob = web_blob(image.name);
        // A missing image has to end the test here, because the blob is dereferenced next.
        ASSERT_NE(nullptr, blob);
        PngInfo info = check_png(blob->data, blob->size);
        EXPECT_EQ("", info.error);
        EXPECT_EQ(image.width, info.width);
        EXPECT_EQ(image.height, info.height);
        EXPECT_LT(blob->size, 1024u);
    }
}

TEST(WebImages, FaviconsAreOneSixteenPixelPaletteIcon) {
    for (const char* name : {"favicon", "favicon_halvern"}) {
        SCOPED_TRACE(name);
        const WebBlob* blob = web_blob(name);
        ASSERT_NE(nullptr, blob);
        // The 1406 bytes are 22 of icon header and directory entry and 1384 of image: a 40-byte
        // bitmap header, 256 palette entries of 4 bytes, 256 pixels and a 64-byte mask. Asserting
        // the size first also covers the fixed offsets read below.
        ASSERT_EQ(1406u, blob->size);
        const uint8_t* d = blob->data;
        EXPECT_EQ(0, memcmp(d, "\0\0\1\0\1\0", 6));             // icon, one image
        EXPECT_EQ(16, d[6]);                                    // width
        EXPECT_EQ(16, d[7]);                                    // height
        EXPECT_EQ(8, d[12]);                                    // bits per pixel
        // Icon fields are stored low byte first, unlike the numbers in a PNG.
        EXPECT_EQ(1384u, d[14] | (d[15] << 8) | (d[16] << 16)); // image bytes
        EXPECT_EQ(22, d[18]);                                   // image offset
        EXPECT_EQ(40, d[22]);                                   // bitmap header size
        // The bitmap header starts at offset 22, so its height is at 30 and its depth at 36. The
        // height counts the 16 colour rows and the 16 mask rows.
        EXPECT_EQ(32, d[30]);                                   // height of both masks
        EXPECT_EQ(8, d[36]);                                    // bits per pixel
    }
}

// Edition bytes, project and wireless state, and the image each page shows then.
struct EditionCase {
    // This becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    int edition_byte; // -1: none
    int second_byte;  // -1: none
    uint32_t project;
    int32_t wifi_state;
    // In the four image names a null pointer means that the page has no image.
    const char* logo1;
    const char* logo2;
    const char* logo4;
    const char* favicon;
};

class EditionImages : public ::testing::TestWithParam<EditionCase> {
  protected:
    void SetUp() override {
        saved_edition_ = g_edition;
        saved_project_ = g_product.hw_project;
        saved_wifi_ = g_wifi_state;
        // All edition bytes are cleared first, so that only those named by the case count.
        memset(&g_edition, 0, sizeof g_edition);
        const EditionCase& c = GetParam();
        if (c.edition_byte >= 0) g_edition.byte[c.edition_byte] = 1;
        if (c.second_byte >= 0) g_edition.byte[c.second_byte] = 1;
        g_product.hw_project = c.project;
        g_wifi_state = c.wifi_state;
    }
    void TearDown() override {
        g_edition = saved_edition_;
        g_product.hw_project = saved_project_;
        g_wifi_state = saved_wifi_;
    }
    EditionFlags saved_edition_{};
    uint32_t saved_project_ = 0;
    int32_t saved_wifi_ = 0;
};

// Comparing two char pointers would compare addresses, and a string cannot be built from a null
// pointer, so both sides pass through here.
std::string text_or_none(const char* text) {
    return text ? text : "(none)";
}

TEST_P(EditionImages, EachPageShowsTheEditionsImage) {
    const EditionCase& c = GetParam();
    // The logo pages have consecutive ids, so the others are reached by adding to PAGE_LOGO1.
    EXPECT_EQ(text_or_none(c.logo1), text_or_none(embedded_image_name(PAGE_LOGO1)));
    EXPECT_EQ(text_or_none(c.logo2), text_or_none(embedded_image_name(PAGE_LOGO1 + 1)));
    EXPECT_EQ("(none)", text_or_none(embedded_image_name(PAGE_LOGO1 + 2)));
    EXPECT_EQ(text_or_none(c.logo4), text_or_none(embedded_image_name(PAGE_LOGO1 + 3)));
    EXPECT_EQ(text_or_none(c.favicon), text_or_none(embedded_image_name(PAGE_FAVICON)));
    EXPECT_EQ("flags", text_or_none(embedded_image_name(PAGE_FLAGS)));
    EXPECT_EQ("wlan060", text_or_none(embedded_image_name(PAGE_FAVICON + 4)));
}

// The cases pin down which setting wins. With both bytes set, Qel decides the logos but Halvern
// the favicon. The partner logo2 needs the Halvern byte too, while the partner byte alone is
// enough to remove the favicon. The wireless state changes logo1 only for project 284.
INSTANTIATE_TEST_SUITE_P(
    Cases, EditionImages,
    ::testing::Values(
        EditionCase{"Standard", -1, -1, 200, 0, "logo1", "logo2", nullptr, "favicon"},
        EditionCase{"StandardWithWifi", -1, -1, 200, 1, "logo1", "logo2", nullptr, "favicon"},
        EditionCase{"LogoProjectWired", -1, -1, 284, 2, "logo1_project", "logo2_project", nullptr,
                    "favicon"},
        EditionCase{"LogoProjectWireless", -1, -1, 284, 1, "logo1_project_wlan", "logo2_project",
                    nullptr, "favicon"},
        EditionCase{"Qel", EDITION_QEL, -1, 314, 1, "logo1_qel", "logo1_qel", "logo4", "favicon"},
        EditionCase{"QelBeforeHalvern", EDITION_QEL, EDITION_HALVERN, 314, 0, "logo1_qel",
                    "logo1_qel", "logo4", "favicon_halvern"},
        EditionCase{"Halvern", EDITION_HALVERN, -1, 297, 1, "logo1_halvern", "logo2_halvern",
                    nullptr, "favicon_halvern"},
        EditionCase{"HalvernPartner", EDITION_HALVERN, EDITION_PARTNER, 297, 0, "logo1_halvern",
                    "logo2_partner", nullptr, nullptr},
        EditionCase{"PartnerAlone", EDITION_PARTNER, -1, 200, 0, "logo1", "logo2", nullptr,
                    nullptr},
        EditionCase{"Pallo", EDITION_PALLO, -1, 200, 0, "logo1", "logo2", nullptr, "favicon"}),
    [](const auto& info) { return std::string(info.param.name); });

// A connection whose Stream writes into one end of a socket pair.
struct PageConnection {
    HttpConnection connection;
    int client = -1;

    // The failure is returned because the caller can then stop with a fatal assertion in its own
    // SetUp().
    bool open() {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
        client = sv[1];
        auto* socket = new Socket;
        socket->fd = sv[0];
        socket->family = AF_UNIX;
        socket->type = SOCK_STREAM;
        stream_attach(&connection.stream, socket, nullptr);
        return true;
    }
    std::string received() {
        std::string got;
        char buf[4096];
        // The read does not wait: the server end is still open, so a blocking read would hang once
        // the data is used up. Nobody reads while a generator runs, so its whole answer has to fit
        // into the socket's buffer.
        ssize_t n;
        while ((n = recv(client, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            got.append(buf, static_cast<size_t>(n));
        return got;
    }
    ~PageConnection() {
        stream_close(&connection.stream);
        // The descriptor is still -1 when open() failed or was not called.
        if (client >= 0) close(client);
    }
};

std::string blob_text(const char* name) {
    const WebBlob* blob = web_blob(name);
    // The length is passed along because image data contains zero bytes, at which a C string would
    // end.
    return blob ? std::string(reinterpret_cast<const char*>(blob->data), blob->size) : "";
}

class ImagePages : public ::testing::Test {
  protected:
    void SetUp() override {
        page_table_init();
        image_pages_register();
        saved_ = g_edition;
        memset(&g_edition, 0, sizeof g_edition);
        ASSERT_TRUE(page.open());
    }
    void TearDown() override { g_edition = saved_; }
    // Runs the registered generator of the page; its result, with the answer in `answer`.
    int serve(int page_id, std::string* answer) {
        // The generator receives nothing but the connection, so the page to serve has to be stored
        // there.
        page.connection.page_id = page_id;
        PageGenerator generator = page_generator(page_id);
        EXPECT_NE(nullptr, generator);
        // A fatal assertion cannot be used in a function that returns a value. The -2 differs from
        // the results the tests expect, so a missing generator is not taken for one of them.
        if (!generator) return -2;
        int n = generator(page.connection);
        *answer = n > 0 ? std::string(page.connection.output, static_cast<size_t>(n)) : "";
        return n;
    }
    EditionFlags saved_{};
    PageConnection page;
};

TEST_F(ImagePages, ImageAnswersCarryExactHeaders) {
    std::string answer;
    int n = serve(PAGE_FLAGS, &answer);
    std::string png = blob_text("flags");
    EXPECT_EQ("HTTP/1.0 200 OK\r\nContent-type: image/png\r\nContent-length: " +
                  std::to_string(png.size()) + "\r\n\r\n" + png,
              answer);
    EXPECT_EQ(static_cast<int>(answer.size()), n);

    serve(PAGE_FAVICON, &answer);
    EXPECT_EQ("HTTP/1.0 200 OK\r\nContent-type: image/x-icon\r\nContent-length: 1406\r\n\r\n" +
                  blob_text("favicon"),
              answer);
    EXPECT_EQ("", page.received()); // images are answered in the output area only
}

TEST_F(ImagePages, MissingImageIsEmptyAndPartnerFaviconNotFound) {
    std::string answer;
    EXPECT_EQ(0, serve(PAGE_LOGO1 + 2, &answer)); // logo3.png has no image
    EXPECT_EQ(0, serve(PAGE_LOGO1 + 3, &answer)); // logo4.png outside the Qel edition
    g_edition.byte[EDITION_PARTNER] = 1;
    // The partner edition answers -1 here, while a page that merely has no image gives 0.
    EXPECT_EQ(-1, serve(PAGE_FAVICON, &answer));
    EXPECT_EQ("", page.received());
}

TEST_F(ImagePages, LicencePagesSendTheDataFilesAsTheyStand) {
    // The path leads from this source file up to the top of the tree, so the sources must be
    // present when the test runs.
    const std::filesystem::path data =
        std::filesystem::path(__FILE__).parent_path() / "../../../data/licenses";
    const char* const FILES[] = {"gplv2.txt", "lgplv21.txt", "openSSLtoolkit.txt",
                                 "wpasupplicant.txt"};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(FILES[i]);
        std::ifstream in(data / FILES[i], std::ios::binary);
        std::string expected((std::istreambuf_iterator<char>(in)), {});
        // A file that cannot be opened reads as empty and would equal an empty answer, so a
        // minimum size is required first.
        ASSERT_GT(expected.size(), 1000u);
        std::string answer;
        // The result is 0 because the text has already gone out through the stream. Reading it
        // back empties the socket for the next file.
        EXPECT_EQ(0, serve(PAGE_LICENSE_FIRST + i, &answer));
        EXPECT_EQ(expected, page.received());
    }
}

TEST(WebLicences, TextsAreThePublishedOnes) {
    EXPECT_NE(std::string::npos, blob_text("gplv2.txt").find("Version 2, June 1991"));
    EXPECT_NE(std::string::npos, blob_text("lgplv21.txt").find("Version 2.1, February 1999"));
    EXPECT_NE(std::string::npos, blob_text("openSSLtoolkit.txt").find("Apache License"));
    EXPECT_NE(std::string::npos, blob_text("wpasupplicant.txt").find("BSD license"));
}

} // namespace
