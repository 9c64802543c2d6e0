// A connection without a socket and a fixed device for the frame and fixed page tests:
// English texts, standard edition, no Wi-Fi, no printer; everything is put back afterwards.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "firmware/firmware.h"
#include "net/interface/interface.h"
#include "params/params.h"
#include "printing/ports/ports.h"
#include "product/product.h"
#include "ui/ui.h"
#include "web/http_connection.h"
#include "web/page_frame.h"

class FrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_params_ = g_params;
        saved_edition_ = g_edition;
        saved_product_ = g_product;
        saved_wifi_state_ = g_wifi_state;
        language_init();
        port_tables_init();
        edition_flags_init();
        g_edition.byte[EDITION_QEL_FOREIGN] = 0;
        g_wifi_state = 0;
        g_flash_write_state = FLASH_IDLE;
        g_params.http_port = 80;
        g_params.ipv6 = 0;
        g_params.ipsec = 0;
        g_params.info_txt = nullptr;
        g_params.info_url = nullptr;
        strcpy(c.language, "en");
        strcpy(c.server_address, "10.0.0.5");
        strcpy(c.local_text, "10.0.0.5");
        c.page_id = 31;
    }
    void TearDown() override {
        g_params = saved_params_;
        g_edition = saved_edition_;
        g_product = saved_product_;
        g_wifi_state = saved_wifi_state_;
        g_flash_write_state = FLASH_IDLE;
        port_tables_init();
        language_init();
    }

    // Calls a writer at the start of the output area and returns what it wrote.
    template <typename Writer> std::string at_output(Writer writer) {
        int n = writer(c.output);
        EXPECT_EQ(c.output[n], '\0');
        return std::string(c.output, static_cast<size_t>(n));
    }
    static std::string text(UiText id) { return ui_text(id, UI_TEXT_UTF8, 0); }

    HttpConnection c;

  private:
    ParamRecord saved_params_;
    EditionFlags saved_edition_;
    ProductParams saved_product_;
    int32_t saved_wifi_state_ = 0;
};
