// devsim: plays the board's devices under a DEVICE_ROOT for tests and the demo.
#include "button_device.h"
#include "control_server.h"
#include "gpio_device.h"
#include "node_server.h"
#include "parport_device.h"
#include "poller.h"
#include "sim_clock.h"
#include "typeb_card.h"
#include "usb_hub_device.h"
#include "usb_printer_device.h"
#include "vask_card.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <getopt.h>
#include <memory>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

namespace {

// What the command line asked for; parse_options() overwrites the defaults, so a plain --root
// gives a gpio node and a button node and no printers or cards.
struct Options {
    std::string root;
    bool freeze_clock = false;
    // Tells --clock-start 0 from no option at all, as clock_start is 0 in both cases.
    bool clock_start_given = false;
    long long clock_start = 0;
    unsigned long signal_set = 0x1F;
    bool serial_switch = false;
    bool gpio = true;
    bool button = true;
    int usb_printers = 0;
    int usb_hub_printers = 0; // behind an external hub on the next root port
    int usb_bus = 1;
    int parports = 0;
    int typeb = 0; // the Type-B card's mode (0: no card)
    bool vask = false; // the VASK card's channel files
};

void usage(const char* prog) {
    fprintf(stderr,
            "usage: %s --root DIR [--freeze-clock] [--clock-start TICKS] [--signals MASK]\n"
            "          [--serial-switch] [--no-gpio] [--no-button] [--usb-printers N]\n"
            "          [--usb-hub-printers N] [--usb-bus B] [--parports N] [--typeb MODE]\n"
            "          [--vask]\n",
            prog);
}

// Returns false for an unknown option, a missing value, a count out of range, an absent root or
// leftover words; main() then prints the usage and exits with 2.
bool parse_options(int argc, char** argv, Options* o) {
    // The codes start at 1 and stay well below '?', which getopt_long returns for an unknown
    // option or a missing value and which ends in the default case.
    enum {
        ROOT = 1,
        FREEZE,
        START,
        SIGNALS,
        SWITCH,
        NO_GPIO,
        NO_BUTTON,
        USB_PRINTERS,
        USB_HUB_PRINTERS,
        USB_BUS,
        PARPORTS,
        TYPEB,
        VASK
    };
    static const option longs[] = {
        {"root", required_argument, nullptr, ROOT},
        {"freeze-clock", no_argument, nullptr, FREEZE},
        {"clock-start", required_argument, nullptr, START},
        {"signals", required_argument, nullptr, SIGNALS},
        {"serial-switch", no_argument, nullptr, SWITCH},
        {"no-gpio", no_argument, nullptr, NO_GPIO},
        {"no-button", no_argument, nullptr, NO_BUTTON},
        {"usb-printers", required_argument, nullptr, USB_PRINTERS},
        {"usb-hub-printers", required_argument, nullptr, USB_HUB_PRINTERS},
        {"usb-bus", required_argument, nullptr, USB_BUS},
        {"parports", required_argument, nullptr, PARPORTS},
        {"typeb", required_argument, nullptr, TYPEB},
        {"vask", no_argument, nullptr, VASK},
        {nullptr, 0, nullptr, 0}};
    int c;
    while ((c = getopt_long(argc, argv, "", longs, nullptr)) != -1) {
        switch (c) {
        case ROOT:
            o->root = optarg;
            break;
        case FREEZE:
            o->freeze_clock = true;
            break;
        case START:
            o->clock_start = strtoll(optarg, nullptr, 0);
            o->clock_start_given = true;
            break;
        case SIGNALS:
            o->signal_set = strtoul(optarg, nullptr, 0);
            break;
        case SWITCH:
            o->serial_switch = true;
            break;
        case NO_GPIO:
            o->gpio = false;
            break;
        case NO_BUTTON:
            o->button = false;
            break;
        case USB_PRINTERS:
            o->usb_printers = atoi(optarg);
            if (o->usb_printers < 0 || o->usb_printers > 4) return false;
            break;
        case USB_HUB_PRINTERS:
            o->usb_hub_printers = atoi(optarg);
            if (o->usb_hub_printers < 0 || o->usb_hub_printers > 4) return false;
            break;
        case USB_BUS:
            // Text without digits reads as 0 in atoi, which the lower bound of 1 refuses here; for
            // the printer counts 0 is valid and means none.
            o->usb_bus = atoi(optarg);
            if (o->usb_bus < 1 || o->usb_bus > 127) return false;
            break;
        case PARPORTS:
            o->parports = atoi(optarg);
            if (o->parports < 0 || o->parports > 4) return false;
            break;
        case TYPEB:
            o->typeb = atoi(optarg);
            if (o->typeb < 0 || o->typeb > 3) return false;
            break;
        case VASK:
            o->vask = true;
            break;
        default:
            return false;
        }
    }
    // Drops trailing slashes so that joined paths have one separator: "/tmp/sim//" becomes
    // "/tmp/sim". A root of "/" alone is kept.
    while (o->root.size() > 1 && o->root.back() == '/')
        o->root.pop_back();
    // optind ends at the first word that is no option, so it equals argc only when nothing is left
    // over.
    return !o->root.empty() && optind == argc;
}

// SIGTERM and SIGINT arrive as readable data on a descriptor, so the loop ends cleanly.
int stop_signals_fd() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // The signals must be blocked, or their default action would end the process before the
    // descriptor could report them.
    sigprocmask(SIG_BLOCK, &set, nullptr);
    return signalfd(-1, &set, SFD_CLOEXEC);
}

} // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!parse_options(argc, argv, &opt)) {
        usage(argv[0]);
        return 2;
    }
    // A peer may close its socket at any moment; with SIGPIPE ignored, the write reports EPIPE
    // instead of ending the whole simulator.
    signal(SIGPIPE, SIG_IGN);
    std::error_code ec;
    std::filesystem::create_directories(opt.root + "/sim", ec);
    std::filesystem::create_directories(opt.root + "/dev", ec);
    std::string ready = opt.root + "/sim/ready";
    // A file left by an earlier run would tell a waiting test that the nodes are up before they
    // are.
    unlink(ready.c_str());

    SimClock clock;
    // Frozen first: a running clock set to the start could pass a tick before the freeze.
    if (opt.freeze_clock) clock.freeze();
    if (opt.clock_start_given) clock.set(opt.clock_start);
    Poller poller;
    std::unique_ptr<TypeBPrinter> typeb; // outlives the nodes that play it
    std::vector<std::unique_ptr<NodeServer>> nodes;
    if (opt.gpio) {
        if (!clock.share(opt.root + "/sim/clock")) perror("sim/clock");
        auto gpio = std::make_unique<GpioDevice>();
        // Set before the move: afterwards the device belongs to its NodeServer and this pointer is
        // empty.
        gpio->signal_set = uint32_t(opt.signal_set);
        gpio->serial_switch = opt.serial_switch;
        nodes.push_back(std::make_unique<NodeServer>(std::move(gpio), opt.root, poller, clock));
    }
    if (opt.button)
        nodes.push_back(std::make_unique<NodeServer>(std::make_unique<ButtonDevice>(0), opt.root,
                                                     poller, clock));
    UsbBus usb_bus;
    usb_bus.number = opt.usb_bus;
    // Both kinds of printer need the root hub. Direct printers take its ports from index 0, and
    // the external hub takes the next one: with --usb-printers 2 the printers sit at 0 and 1 and
    // the hub at 2.
    if (opt.usb_printers + opt.usb_hub_printers > 0) {
        nodes.push_back(std::make_unique<NodeServer>(std::make_unique<UsbHubDevice>(usb_bus),
                                                     opt.root, poller, clock));
        for (int port = 0; port < opt.usb_printers; ++port)
            nodes.push_back(std::make_unique<NodeServer>(
                std::make_unique<UsbPrinterDevice>(usb_bus, usb_bus.port_devnum, port, opt.root),
                opt.root, poller, clock));
    }
    if (opt.usb_hub_printers > 0) {
        // The external hub needs a free root port after the direct printers; with all of them
        // taken the options contradict each other.
        if (opt.usb_printers >= int(usb_bus.port_devnum.size())) {
            usage(argv[0]);
            return 2;
        }
        nodes.push_back(std::make_unique<NodeServer>(
            std::make_unique<UsbHubDevice>(usb_bus, opt.usb_printers), opt.root, poller, clock));
        for (int port = 0; port < opt.usb_hub_printers; ++port)
            nodes.push_back(
                std::make_unique<NodeServer>(std::make_unique<UsbPrinterDevice>(
                                                 usb_bus, usb_bus.hub_port_devnum, port, opt.root),
                                             opt.root, poller, clock));
    }
    for (int n = 0; n < opt.parports; ++n)
        nodes.push_back(std::make_unique<NodeServer>(std::make_unique<ParportDevice>(n, opt.root),
                                                     opt.root, poller, clock));
    if (opt.typeb > 0) {
        typeb = std::make_unique<TypeBPrinter>(opt.typeb, opt.root);
        for (auto& device : typeb->make_nodes())
            nodes.push_back(
                std::make_unique<NodeServer>(std::move(device), opt.root, poller, clock));
    }
    if (opt.vask)
        for (auto& channel : VaskChannelDevice::card(opt.root))
            nodes.push_back(
                std::make_unique<NodeServer>(std::move(channel), opt.root, poller, clock));
    // Nodes listen only once all are built; a single failure ends the run with 1.
    for (auto& node : nodes)
        if (!node->start()) return 1;
    ControlServer control(opt.root + "/sim/control", poller, clock, nodes);
    if (!control.start()) return 1;

    bool stop = false;
    int sfd = stop_signals_fd();
    // The descriptor is not read: its becoming readable is enough, and the loop tests stop after
    // the current round.
    poller.add(sfd, [&](short) { stop = true; });

    // Written last, when the nodes and the control socket have already started, so whoever waits
    // for this file can connect at once. It holds the process id.
    if (FILE* f = fopen(ready.c_str(), "w")) {
        fprintf(f, "%d\n", int(getpid()));
        fclose(f);
    }
    printf("devsim ready\n");
    // Into a pipe stdout is fully buffered, so without the flush a parent would not see the line
    // until exit.
    fflush(stdout);

    while (!stop && !control.quit_requested())
        poller.run_once(-1);

    // The ready mark goes first, so nobody finds it while the nodes are disappearing.
    unlink(ready.c_str());
    nodes.clear(); // removes the nodes; the request logs stay for the tests to read
    printf("devsim stopped\n");
    return 0;
}
