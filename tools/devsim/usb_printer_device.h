// A simulated USB printer (printer class, bidirectional) on a hub port of a UsbBus (the root
// hub's or the external hub's); its file keeps the number of its first device number:
// descriptors and strings, GET_DEVICE_ID, GET_PORT_STATUS with a settable status byte,
// bulk-out captured to sim/<node>.out, scripted bulk-in replies, URB submit/reap/discard
// with the kernel's semantics, unplug and replug with a new device number, and a rate
// limit on bulk-out so that a writer's queue fills, and a hold that stalls bulk-out after a
// given number of bytes. With alternate setting 1 selected it speaks IEEE 1284.4
// (dot4_peripheral.h). As vendor 0x067B product 0x0901 it is a USB-to-parallel cable that
// also answers the cable status and cable mode requests. Switched on, a PJL responder
// answers the PJL requests among the printed bytes on bulk-in, and an Epson responder the
// Epson status requests.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device.h"
#include "dot4_peripheral.h"
#include "epson_responder.h"
#include "pjl_responder.h"
#include "usb_bus.h"

class UsbPrinterDevice : public Device {
  public:
    // `ports`: the device numbers of the hub the printer is plugged into (the bus's root-hub or
    // external-hub list); `port`: its index there.
    UsbPrinterDevice(UsbBus& bus, std::vector<uint32_t>& ports, int port, const std::string& root);
    ~UsbPrinterDevice() override;
    std::string name() const override { return node_; }
    std::string request_name(uint64_t request) const override;
    IoctlResult ioctl(Session& s, const IoctlCall& call) override;
    IoctlResult read_all(Session& s, size_t max) override;
    void posted_failed(Session& s, const IoctlCall& call, const IoctlResult& r) override;
    void session_closed(Session& s) override;
    bool command(const std::vector<std::string>& args, CommandReply& reply) override;

  private:
    struct Urb {
        uint64_t id = 0;
        uint8_t endpoint = 0;
        uint32_t length = 0;
        std::string data; // OUT: the bytes to print; IN: the bytes received
        int32_t status = 0;
    };
    struct Open {
        int data_fd = -1;
        uint32_t generation = 0;   // an open from before an unplug only gets ENODEV
        std::deque<Urb> out_queue; // bulk-out waiting for the rate limit
        std::deque<Urb> in_waiting;
        std::deque<Urb> completed; // finished, not yet taken by the data connection
    };

    Open& open_of(Session& s);
    bool present(const Open& o) const { return plugged_ && o.generation == generation_; }
    IoctlResult control(Session& s, Open& o, std::string_view in);
    IoctlResult submit(Open& o, std::string_view in);
    IoctlResult discard(Session& s, Open& o, std::string_view in);
    void complete(Open& o, Urb urb);
    void finish_front(Open& o);
    void push_completed(Open& o);
    void print(const std::string& bytes);
    void capture(const std::string& bytes);
    void feed_reads(Open& o);
    void send_back(const std::string& bytes); // queued for bulk-in, handed to waiting reads
    void drain_rate();
    bool may_finish(const Urb& urb) const;
    bool fail_queued_transfer();
    void arm_timer(bool on);
    void unplug();
    void replug();
    bool is_cable() const { return vendor_id_ == 0x067B && product_id_ == 0x0901; }
    // Alternate setting 1 for IEEE 1284.4; a cable has only its plain setting.
    bool offers_dot4_setting() const { return dot4_ && !is_cable(); }
    std::string descriptors() const;
    uint64_t queued_bytes() const;
    size_t transfers_in_progress() const;
    std::string state_fields() const;
    void log_call(Session& s, const std::string& req, const std::string& args,
                  const IoctlResult& r);

    UsbBus& bus_;
    std::vector<uint32_t>& ports_;
    size_t port_;
    std::string node_;
    std::string capture_path_;
    int capture_fd_ = -1;
    uint32_t devnum_;
    uint32_t generation_ = 1;
    bool plugged_ = true;
    uint8_t status_ = 0x18; // selected, no error, paper present
    std::string device_id_ = "MFG:Acme;MDL:SimPrinter 100;CMD:PCL,POSTSCRIPT;CLS:PRINTER;";
    std::string raw_id_; // a GET_DEVICE_ID answer given byte for byte (idraw)
    bool raw_id_set_ = false;
    std::vector<std::string> strings_ = {"", "Acme", "SimPrinter 100", "SIM0001"};
    std::string bulk_in_; // scripted replies not yet read
    uint64_t rate_ = 0;   // bulk-out bytes per second, 0: unlimited
    double credit_ = 0;   // bytes the rate limit allows now
    int64_t last_tick_ns_ = 0;
    int timer_fd_ = -1;
    bool timer_on_ = false;
    uint16_t vendor_id_ = 0x1209;
    uint16_t product_id_ = 0x5050;
    bool dot4_ = false;      // alternate setting 1 with protocol 3 (IEEE 1284.4)
    bool dot4_link_ = false; // that setting is selected: bulk-out carries packets
    std::unique_ptr<Dot4Peripheral> dot4_engine_;
    bool vendor_fail_ = false;         // vendor requests stall
    bool capturing_ = true;            // off: bulk-out is counted, not written (benchmarks)
    bool protocol_error_ = false;      // the next bulk-out transfer submitted ends with -EPROTO
    bool discard_race_ = false;        // a discard lets the oldest bulk-out transfer finish
    uint8_t cable_status_[4] = {};     // USB-to-parallel cable status registers (not busy)
    uint64_t hold_limit_ = UINT64_MAX; // bulk-out stops finishing beyond this printed count
    uint64_t submitted_ = 0;           // bulk-out bytes the printer accepted for transfer
    uint64_t printed_ = 0;
    uint64_t discarded_ = 0;
    std::map<uint64_t, Open> opens_;
    PjlResponder pjl_;     // answers the PJL requests among the printed bytes while on
    EpsonResponder epson_; // answers the Epson status requests while on
};
