// The parameter store's start steps: the parameter file, the directories beside it and the
// UI language the stored parameter chooses.
#include "app/install.h"

#include "runtime/start_steps.h"
#include "params/params.h"
#include "ui/ui.h"
#include "platform/platform.h"

#include <sys/stat.h>

namespace {

void make_directories() {
    for (const char* dir : {"/etc/certs", "/var/tmp"})
        mkdir(sys_path(dir).c_str(), 0744);
}

StartStep g_steps[] = {
    {.phase = StartPhase::Parameters, .name = "parameters", .run = params_load},
    {.phase = StartPhase::Parameters, .name = "directories", .run = make_directories},
    {.phase = StartPhase::Language, .name = "language", .run = language_init},
};

} // namespace

void install_parameters() {
    for (StartStep& step : g_steps)
        start_step_add(&step);
}
