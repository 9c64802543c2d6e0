// The printing layer as the session targets need it: a device root, a fixed clock, the
// parameter defaults, UI texts, the job table and one printer port without a device (a job
// claims it and ends as soon as it would print).
#pragma once
#include "kernel/kernel.h"
#include "params/params.h"
#include "product/product.h"
#include "ui/ui.h"
#include "fuzz_root.h"
#include "net/time/time_base.h"
#include "printing/jobs/jobs.h"
#include "printing/lp/lp.h"

inline Ticks fuzz_fixed_clock() {
    return 360000;
}

inline void fuzz_jobs_init() {
    fuzz_device_root({"/var", "/etc", "/flash"});
    clock_set_source(fuzz_fixed_clock);
    task_kernel_reset();
    params_defaults();
    g_params.job_rcvtmout = 1;
    language_init();
    static JobClockText clock_text{{}, time_format};
    if (!clock_text.linked) job_clock_text_add(&clock_text);
    lp_install_claims();
    g_product.printer_ports = 1;
    job_table_load();
}
