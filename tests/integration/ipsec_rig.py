"""The daemon with IPsec on and a stand-in for the policy loader ("/flash/setkey", which keeps
the policy files it was given and logs each run once done), shared by the IPsec modules."""
from harness import wait_for
from raw_print import start

PASSWORD = "secret"
# Keys longer than 32 bytes, which the loader wraps: 36 bytes of AES-GCM, 64 of HMAC-SHA512.
GCM_KEY = "".join(f"{0xb0 + i:02x}9a1d{i:02x}" for i in range(9))
LONG_KEY = "".join(f"{0xa0 + i:02x}5eed{i:02x}" for i in range(16))
# A key as setkey -D prints it: a blank before every 4 bytes, a line end after every 32.
LOADER = r"""#!/bin/sh
d=$(dirname "$0")
key() {
  echo "$1" | awk '{ for (i = 1; i <= length($0); i += 8) {
    if (i > 1 && (i - 1) % 64 == 0) printf "\n"; printf " %s", substr($0, i, 8) } }'
}
case "$1" in
  -f) cat "$2" >> "$d/setkey.given" ;;
  -D) printf '198.51.100.1 192.0.2.1\n\tesp mode=transport spi=4096(0x00001000) reqid=0\n\tE: 3des-cbc  %s\n\tA: hmac-sha1  deadbeefcafe\n' 0123abcd4567ef01
      printf '192.0.2.1 198.51.100.1\n\tesp mode=transport spi=4097(0x00001001) reqid=0\n\tE: aes-gcm-16 '
      key GCM_KEY
      printf '\n\tA: hmac-sha512 '
      key LONG_KEY
      printf '\n\tseq=0x00000000 replay=4 flags=0x00000000 state=mature\n' ;;
  -DP) printf '198.51.100.0/24[any] 192.0.2.1[631] tcp\n\tin ipsec\n\tesp/transport//require\n' ;;
esac
# Logged once done: a test that sees the run sees the policies it was given.
echo "$*" >> "$d/setkey.log"
""".replace("GCM_KEY", GCM_KEY).replace("LONG_KEY", LONG_KEY)
# One rule: IPP from 198.51.100.7 only over IPsec with a pre-shared key.
PARAMS = {"passwd": PASSWORD, "ipsec": "on", "ipsec_testmode": "off", "ipsec_config": "0",
          "ipsec_dhcp": "on", "ipsec_rule1_enabled": "on", "ipsec_rule1_iaddr_tmpl": "4",
          "ipsec_rule1_iserv_tmpl": "2", "ipsec_rule1_action": "2",
          "ipsec_rule1_ipsec_tmpl": "1", "iaddr_tmpl4_name": "peer",
          "iaddr_tmpl4_ip_remote": "198.51.100.7", "iserv_tmpl2_name": "print",
          "iserv_tmpl2_services": "IPP", "ipsec_tmpl1_name": "sa", "ipsec_tmpl1_certificate": "0",
          "ipsec_tmpl1_psk": "Pre5hared", "ipsec_tmpl1_key_exchange": "1"}


def install_loader(rig):
    path = rig.path("/flash/setkey")
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(LOADER)
    path.chmod(0o755)


def loader_runs(rig):
    log = rig.path("/flash/setkey.log")
    return log.read_text().splitlines() if log.exists() else []


def start_with_loader(rig):
    """The daemon with the stand-in loader and PARAMS, once the policies are loaded."""
    install_loader(rig)
    rig.daemon = start(rig, PARAMS)
    wait_for(lambda: "-f" in " ".join(loader_runs(rig)), 30, "the policy file loaded")
    rig.wait_certificate()
    return rig
