// The device of the printer mails' tests: one printer port, English UI texts, and the
// parameters and product data put back afterwards.
#pragma once
#include <gtest/gtest.h>

#include "params/params.h"
#include "printing/ports/ports.h"
#include "product/product.h"
#include "ui/ui.h"

class PrinterMailTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_params_ = g_params;
        saved_product_ = g_product;
        language_init();
        port_tables_init();
        g_product.printer_ports = 1;
    }
    void TearDown() override {
        g_params = saved_params_;
        g_product = saved_product_;
    }

    ParamRecord saved_params_;
    ProductParams saved_product_;
};
