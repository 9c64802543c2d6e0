"""The readiness wait's copy of which settings open which service (harness.expected_services)
matches the daemon: for each product template and for the settings and options that move,
open or close a service, the services open once the daemon serves are exactly the expected
ones (mDNS, which opens only once its address is claimed, apart). A service the daemon opens
and the copy lacks would bring the start race back for that service's tests."""
import pytest

from harness import DEVICE_ADDR, expected_services, open_services, stored_settings, write_params

MDNS = ("udp", 5353)
BRINGUP_TIMEOUT = 30.0

# (product template, devsim arguments, stored settings, daemon arguments)
CASES = {
    "usb1": ("usb1", [], {}, []),
    "usb298": ("usb298", [], {}, []),
    "usb304": ("usb304", [], {}, []),
    "serial1": ("serial1", [], {}, []),
    "lpt1": ("lpt1", ["--parports", "1"], {}, []),
    "multi": ("multi", [], {}, []),
    "typeb": ("typeb", ["--typeb", "3"], {}, []),
    "vask1": ("vask1", ["--vask"], {}, []),
    "http off": ("usb304", [], {"http": "off"}, []),
    "ports at 0": ("usb304", [], {"http_port": "0", "tp_port": "0", "lp1_tcp_port": "0",
                                  "lp8_tcp_port": "0"}, []),
    "ports moved": ("usb304", [], {"http_port": "8080", "tp_port": "4100",
                                   "lp2_tcp_port": "9300", "zebra_port": "4242"}, []),
    "zebra port out of range": ("usb304", [], {"zebra_port": "5000"}, []),
    "usb device server": ("usb304", [], {}, ["-U"]),
    "https port": ("usb304", [], {}, ["-P", "8443"]),
}


@pytest.mark.parametrize("product,devsim_args,settings,args", CASES.values(), ids=CASES.keys())
def test_open_services_are_exactly_the_expected_ones(make_rig, product, devsim_args, settings,
                                                     args):
    rig = make_rig(product=product, devsim_args=devsim_args)
    write_params(rig, {"ip_addr": DEVICE_ADDR, "ip_mask": "255.255.255.0", "ip_dhcp": "off",
                       "ip_bootp": "off", **settings})
    rig.start_daemon(args)
    rig.wait_serving(BRINGUP_TIMEOUT)
    expected = expected_services(stored_settings(rig.root), args)
    assert open_services(rig.daemon.pid) - {MDNS} == expected
