// The mDNS wiring fills the pages' mDNS source: the Bonjour block shows whether the responder
// runs and the ports' instance names. Run in a child process: the install adds steps and
// listeners for the process's life.
#include "app/install.h"
#include "pages/pages.h"

#include <gtest/gtest.h>

#include <unistd.h>

TEST(InstallMdns, FillsThePagesSource) {
    EXPECT_EXIT(
        {
            bool before = !mdns_page_source().present && !mdns_page_source().instance_name;
            install_mdns();
            const MdnsPageSource& mdns = mdns_page_source();
            bool ok = before && mdns.present && mdns.instance_name;
            fflush(nullptr);
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
