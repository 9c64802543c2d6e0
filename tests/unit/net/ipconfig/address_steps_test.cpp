// The steps of later subsystems around ip_bringup: phase order, the access filter between the
// security and the late steps, the link-local claim (once ZeroConf claimed the address)
// instead of the announcement, and the interface's link-ready event starting it all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "device_root.h"
#include "kernel_clock.h"
#include "net/frame/raw_link.h"
#include "net/interface/interface.h"
#include "net/ipconfig/ipconfig.h"
#include "params/params.h"

namespace {

std::vector<std::string> g_ran;

// The event lists ipconfig_listen joins.
EventList* const LISTENED[] = {&g_net_link_ready, &g_net_link_changed, &g_net_stopping,
                               &g_raw_arp_received};

bool filter_loaded() {
    return g_params.ip[0].mask[0] == 255 && g_params.ip[0].mask[3] == 0;
}

class AddressSteps : public ::testing::Test, protected FakeKernelClock {
  protected:
    char sender_[16] = "192.0.2.*";
    ParamRecord saved_{};
    const char* saved_ifname_ = nullptr;
    Listener changed_;

    void SetUp() override {
        install_fake_clock(1000);
        saved_ = g_params;
        saved_ifname_ = g_active_ifname;
        g_active_ifname = "nosuch-if0"; // interface calls fail harmlessly
        g_ran.clear();
        address_steps_clear();
        const uint8_t address[4] = {192, 0, 2, 10};
        memcpy(g_params.ip_addr, address, 4);
        memset(g_params.ip_mask, 0, 4);
        memset(g_params.ip_gate, 0, 4);
        g_params.ip_zconf = 1;
        g_params.ipv6 = 0;
        g_params.ip[0].sender = sender_;
        memset(g_params.ip[0].mask, 0, 4);
        changed_.notify = [](intptr_t) { g_ran.push_back("address changed"); };
        event_listen(g_ip_address_changed, &changed_);
        note_listeners();
    }
    void TearDown() override {
        event_unlisten(&changed_);
        remove_added_listeners();
        address_steps_clear();
        g_active_ifname = saved_ifname_;
        g_params = saved_;
        remove_fake_clock();
    }

  private:
    std::vector<std::vector<Node*>> before_; // the listeners of each of LISTENED at the start

    void note_listeners() {
        before_.clear();
        for (EventList* list : LISTENED) {
            std::vector<Node*>& nodes = before_.emplace_back();
            for (Node* n = list->listeners.next; n != &list->listeners; n = n->next)
                nodes.push_back(n);
        }
    }
    // Takes off what the test added (ipconfig_listen's listeners), so that it listens anew.
    void remove_added_listeners() {
        for (size_t i = 0; i < before_.size(); ++i) {
            Node* head = &LISTENED[i]->listeners;
            const std::vector<Node*>& kept = before_[i];
            for (Node *n = head->next, *next; n != head; n = next) {
                next = n->next;
                if (std::find(kept.begin(), kept.end(), n) == kept.end()) n->unlink();
            }
        }
    }
};

// Steps added out of order; each records its name (and whether the access filter was loaded).
AddressStep g_late{{}, AddressPhase::Late, "late", [] {
                       g_ran.push_back(filter_loaded() ? "late (filter loaded)" : "late");
                   }};
AddressStep g_security{{}, AddressPhase::Security, "security", [] {
                           g_ran.push_back(filter_loaded() ? "security (filter loaded)"
                                                           : "security");
                       }};
AddressStep g_tasks{{}, AddressPhase::Tasks, "tasks", [] { g_ran.push_back("tasks"); }};
AddressStep g_services_a{{}, AddressPhase::Services, "a", [] { g_ran.push_back("services a"); }};
AddressStep g_services_b{{}, AddressPhase::Services, "b", [] { g_ran.push_back("services b"); }};
AddressStep g_announce{{}, AddressPhase::Announce, "mdns", [] { g_ran.push_back("announce"); }};
AddressStep g_claim{{}, AddressPhase::LinkLocalClaim, "zconf", [] { g_ran.push_back("claim"); }};

void add_all() {
    for (AddressStep* step :
         {&g_late, &g_services_a, &g_security, &g_claim, &g_tasks, &g_announce, &g_services_b})
        ASSERT_TRUE(address_step_add(step));
    EXPECT_FALSE(address_step_add(&g_tasks));
}

TEST_F(AddressSteps, RunInPhaseOrderAroundTheAddressAndTheFilter) {
    add_all();
    ip_bringup();
    const std::vector<std::string> expected{
        "announce", "address changed", "services a",          "services b",
        "tasks",    "security",        "late (filter loaded)"};
    EXPECT_EQ(g_ran, expected);
}

TEST_F(AddressSteps, LinkLocalClaimInsteadOfTheAnnouncementOnceClaimed) {
    TempDeviceRoot root; // the store tasks write the parameters here
    ASSERT_TRUE(root.make_root({"etc", "tmp", "flash"}));
    int32_t saved_wifi = g_wifi_state;
    g_wifi_state = 1; // no wait for a wired link on the missing interface
    add_all();
    memset(g_params.ip_addr, 0, 4); // no address: a link-local candidate is picked
    ip_bringup();
    EXPECT_TRUE(ip_is_linklocal([] {
        uint32_t a;
        memcpy(&a, g_params.ip_addr, 4);
        return a;
    }()));
    EXPECT_EQ(std::count(g_ran.begin(), g_ran.end(), "claim"), 0); // not before the probes
    EXPECT_GE(task_find("ZConf"), 0);
    run_ready();
    for (int i = 0; i < 100 && task_find("ZConf") >= 0; ++i)
        advance(5);
    g_wifi_state = saved_wifi;
    EXPECT_EQ(std::count(g_ran.begin(), g_ran.end(), "claim"), 1);
    EXPECT_EQ(std::count(g_ran.begin(), g_ran.end(), "announce"), 0);
}

TEST_F(AddressSteps, NoStepsStillConfigureTheAddress) {
    ip_bringup();
    const std::vector<std::string> expected{"address changed"};
    EXPECT_EQ(g_ran, expected);
    EXPECT_TRUE(filter_loaded());
    const uint8_t class_c[4] = {255, 255, 255, 0};
    EXPECT_EQ(memcmp(g_params.ip_mask, class_c, 4), 0);
}

TEST_F(AddressSteps, LinkReadyOfTheInterfaceStartsTheBringUp) {
    ASSERT_TRUE(address_step_add(&g_tasks));
    ASSERT_TRUE(ipconfig_listen());
    EXPECT_FALSE(ipconfig_listen()); // listening once
    event_fire(g_net_link_ready, 0);
    const std::vector<std::string> expected{"address changed", "tasks"};
    EXPECT_EQ(g_ran, expected);
}

} // namespace
