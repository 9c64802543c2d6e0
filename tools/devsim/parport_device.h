// A parallel port with a printer on it ("/dev/parportN", ppdev): claim and release, the status
// lines, IEEE 1284 negotiation with a scripted device ID per mode, the reverse channel from a
// pluggable source, a printer that is busy for a while or switched off, and the job bytes
// captured to "sim/parportN.out". A printer whose device ID names IEEE 1284.4 ECP channels
// ("1284.4DL:4d,4e") speaks IEEE 1284.4 (dot4_peripheral.h) on the first of them in ECP mode;
// a byte on the second resets its side of the link.
#pragma once
#include "device.h"
#include "dot4_peripheral.h"
#include "parport_reverse.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class ParportDevice : public Device {
  public:
    ParportDevice(int number, const std::string& root);
    ~ParportDevice() override;

    std::string name() const override { return name_; }
    std::string request_name(uint64_t request) const override;
    IoctlResult ioctl(Session& s, const IoctlCall& call) override;
    void data(Session& s, std::string_view bytes) override;
    bool logs_data_bytes() const override { return false; }
    void session_closed(Session& s) override;
    bool command(const std::vector<std::string>& args, CommandReply& reply) override;

    // Replaces the reverse-channel source (a printer responder); null restores the scripted one.
    void set_reverse_source(std::unique_ptr<ParportReverseSource> source);

    // How the printer answers a device-ID request in one mode.
    enum class IdKind { Text, None, Silent, Short };
    struct IdScript {
        IdKind kind = IdKind::Text;
        std::string text;
    };

  private:
    uint8_t lines(const Session& s);
    IoctlResult negotiate(Session& s, int word);
    void take_written(Session& s);
    void send_device_id(Session& s, const IdScript& id);
    bool reverse_waiting(const Session& s) const;
    void offer_reverse(Session& s);
    void capture(std::string_view bytes);
    void start_busy(long long ms);
    void end_busy();
    void update_reading();
    std::string state_fields() const;
    bool id_command(const std::vector<std::string>& args, CommandReply& reply);
    bool pjl_command(const std::vector<std::string>& args, CommandReply& reply);
    bool dot4_channels(int* link, int* reset) const;
    bool dot4_data(Session& s, std::string_view bytes);
    bool has_reverse() const { return !dot4_out_.empty() || reverse_->has_reply(); }

    std::string name_;
    std::string capture_path_;
    int capture_fd_ = -1;
    int timer_fd_ = -1;
    uint8_t status_ = 0xDF; // selected, not busy, no fault, paper in
    bool powered_ = true;
    bool busy_ = false;
    long long busy_ms_ = 0;
    long long busy_after_ = -1; // start the busy time once this many bytes were printed
    uint64_t claimed_by_ = 0;   // session holding the port
    int mode_ = 0x100;          // IEEE1284_MODE_COMPAT
    int phase_ = 1;             // FWD_IDLE
    int ecp_channel_ = 0;
    uint64_t printed_ = 0;
    std::map<int, IdScript> ids_; // by base mode: nibble 0, byte 1, ECP 0x10
    PrinterReverse* scripted_ = nullptr;
    std::unique_ptr<ParportReverseSource> reverse_;
    std::unique_ptr<Dot4Peripheral> dot4_engine_;
    std::string dot4_out_; // the engine's packets for the host, ahead of the reverse source
};
