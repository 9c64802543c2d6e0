// Fixture for port claims, job wrapping and the status poll: a capturing printer port in the
// tables, clean claims and hooks, the parameters put back afterwards.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "kernel/kernel.h"
#include "io/net.h"
#include "net_reset.h"
#include "params/params.h"
#include "ui/ui.h"
#include "printing/lp/lp.h"
#include "printing/ports/ports_internal.h"
#include "device_root.h"

// A printer port that keeps every byte it is given and answers a status word set by the test.
struct CapturePort : PeripheralIO {
    std::string printed;
    std::vector<size_t> piece_sizes;
    int32_t status = 0;
    bool refuse_status = false;
    bool refuse_writes = false;
    int refuse_after = -1; // refuse every write after this many pieces (-1: never)
    int opens = 0;
    int closes = 0;
    std::function<void()> on_write; // called with each piece the port takes
};

inline CapturePort* capture(PeripheralIO* p) {
    return static_cast<CapturePort*>(p);
}

inline const PortOps& capture_ops() {
    static const PortOps ops = [] {
        PortOps o = g_base_port_ops;
        o.ready = [](PeripheralIO*, int, intptr_t) { return 1; };
        o.online = [](PeripheralIO*) { return 1; };
        o.open = [](PeripheralIO* p, int mode, intptr_t arg) {
            capture(p)->opens += 1;
            return pio_base_open(p, mode, arg);
        };
        o.close = [](PeripheralIO* p, int handle) {
            capture(p)->closes += 1;
            pio_base_close(p, handle);
        };
        o.control = [](PeripheralIO* p, int handle, int code, intptr_t arg) {
            if (code == PCTL_STATUS_WORD) {
                if (capture(p)->refuse_status) return -1;
                *reinterpret_cast<int32_t*>(arg) = capture(p)->status;
                return 0;
            }
            return pio_base_control(p, handle, code, arg);
        };
        o.enqueue = [](PeripheralIO* p, Buffer* rec) {
            CapturePort* c = capture(p);
            if (c->refuse_writes) return 0;
            if (c->refuse_after >= 0 && int(c->piece_sizes.size()) >= c->refuse_after) return 0;
            c->printed.append(reinterpret_cast<char*>(rec->data), size_t(rec->length));
            if (c->on_write) c->on_write();
            c->piece_sizes.push_back(size_t(rec->length));
            port_release_buffer(p->port_index, rec);
            return 1;
        };
        return o;
    }();
    return ops;
}

class LpTest : public ::testing::Test, protected TempDeviceRoot {
  protected:
    void SetUp() override {
        ASSERT_TRUE(make_root());
        saved_product_ = g_product;
        saved_params_ = g_params;
        task_kernel_reset();
        net_reset();
        port_tables_init();
        port_claims_reset();
        for (int k = 0; k < 8; ++k) {
            LpParams& lp = g_params.lp[k];
            lp.prt_port = 0;
            lp.job_start = lp.job_end = lp.search = lp.replace = nullptr;
            lp.crlf = lp.banner = lp.ascii_ps = lp.hexdump = lp.binary_ps = 0;
            lp_set_page_flags(k, 0);
            g_params.pp[k].critical_error = 0xc301;
        }
        g_product.printer_ports = 2;
        language_init();
        lp_install_claims();
        for (int i = 0; i < 2; ++i) {
            pio_construct(&port_[i], 0, i, "capture");
            port_[i].ops = &capture_ops();
            port_[i].connected = 1;
            port_set_physical(i, &port_[i]);
            port_set_active(i, &port_[i]);
        }
    }
    void TearDown() override {
        port_tables_init();
        port_claims_reset();
        task_kernel_reset();
        net_reset();
        port_claim_providers_clear();
        prt_subscribers()->clear();
        for (int k = 0; k < 8; ++k)
            lp_set_page_flags(k, 0);
        g_product = saved_product_;
        g_params = saved_params_;
        remove_root();
    }

    // A heap Buffer holding `text`.
    static Buffer heap(const std::string& text) {
        Buffer b;
        EXPECT_EQ(buffer_alloc(&b, intptr_t(text.size() ? text.size() : 1)), 1);
        memcpy(b.data, text.data(), text.size());
        b.length = intptr_t(text.size());
        return b;
    }
    // lp_write as the job table calls it: the caller releases the Buffer after 0.
    static int write(int printer, const std::string& text) {
        Buffer b = heap(text);
        int r = lp_write(printer, &b, 0);
        if (!r) buffer_release(&b);
        EXPECT_EQ(b.flags, 0u) << "the Buffer must have been handed on or released";
        return r;
    }
    // One whole job on a logical printer: claim, the writes, release. The printer's bytes.
    std::string job(int printer, std::initializer_list<std::string> writes, int job_id = 7) {
        port_[0].printed.clear();
        EXPECT_EQ(port_open(printer, 0, job_id), printer);
        for (const std::string& w : writes)
            EXPECT_EQ(write(printer, w), 1);
        port_close(printer, 0);
        return port_[0].printed;
    }

    ProductParams saved_product_{};
    ParamRecord saved_params_{};
    CapturePort port_[2];
};
