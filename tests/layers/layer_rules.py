"""Which source folder may use which: the tiers of the house, the order inside printing and net,
and the edges allowed between folders of one tier. Both the include check and the link check
judge every edge with allowed() below.

A folder is a path under src/ such as 'kernel', 'net/ipconfig' or 'printing/ports/serial'. In
the tables a trailing '/*' stands for every folder below ('net/*': all of net).
"""
import fnmatch

# Tiers from the bottom. A folder may use every folder of a lower tier; inside its own tier only
# what SAME_TIER lists.
TIERS = [
    ('base', ['base']),
    ('platform', ['platform']),
    ('kernel', ['kernel']),
    ('runtime', ['runtime', 'product', 'storage']),
    ('core services', ['params', 'ui', 'io', 'codecs', 'codecs/dot4']),
    ('network', ['net/*', 'firmware']),
    ('printing', ['printing/*']),
    ('services', ['snmp', 'web', 'ftp', 'mail', 'usbsrv', 'update', 'pages']),
    ('app', ['app']),
]

# Tiers whose folders never use each other, although their tiers would let one use the other.
APART = [('network', 'printing')]

# The order inside a tier, top first: a folder of a chain may only use folders after it. The
# chains follow the print path and the address path. The port drivers come after the folders
# that feed ports and before usb, but above ports itself: ports reaches its drivers only through
# the driver registry it owns, so the drivers use ports, never the other way round.
ORDERS = {
    'printing': ['printing/protocols', 'printing/jobs', 'printing/lp', 'printing/ports/*',
                 'printing/ports', 'printing/usb'],
    'network': ['net/ipconfig', 'net/interface', 'net/frame'],
}

# Every edge allowed inside a tier (user, used); any other edge inside a tier is refused.
SAME_TIER = [
    # runtime: the orderly stop marks the boot status and reads the product's board traits
    ('runtime', 'product'),
    ('runtime', 'storage'),
    # core services: the parameter store and the codecs sit on the dispatcher's streams
    ('params', 'io'),
    ('codecs', 'io'),
    ('ui', 'params'),  # the UI language is a parameter
    # network: the address chain, its users, and TLS over the certificate store
    ('net/ipconfig', 'net/interface'),
    ('net/ipconfig', 'net/frame'),
    ('net/interface', 'net/frame'),
    ('net/dhcp', 'net/ipconfig'),
    ('net/dhcp', 'net/interface'),
    ('net/dhcp', 'net/frame'),
    ('net/dhcp', 'net/dns'),  # a lease's name servers and time server go to their owners
    ('net/dhcp', 'net/time'),
    ('net/slp', 'net/ipconfig'),
    ('net/slp', 'net/interface'),
    ('net/zebra', 'net/ipconfig'),
    ('net/zebra', 'net/interface'),
    ('net/enpc', 'net/ipconfig'),
    ('net/enpc', 'net/interface'),
    ('net/mdns', 'net/ipconfig'),
    ('net/time', 'net/ipconfig'),
    ('net/dns', 'net/ipconfig'),
    ('net/certs', 'net/ipconfig'),
    ('net/ipsec', 'net/ipconfig'),
    ('net/tls', 'net/certs'),
    ('net/wifi', 'net/interface'),
    ('net/wifi', 'net/certs'),
    # printing: the print path, its port drivers, and IPP on top of the job protocols
    ('printing/protocols', 'printing/jobs'),
    ('printing/protocols', 'printing/lp'),
    ('printing/protocols', 'printing/ports'),
    ('printing/jobs', 'printing/lp'),
    ('printing/jobs', 'printing/ports'),
    ('printing/lp', 'printing/ports'),
    ('printing/ports/*', 'printing/ports'),
    ('printing/ports/usb', 'printing/usb'),
    ('printing/ipp', 'printing/protocols'),
    ('printing/ipp', 'printing/jobs'),
    ('printing/ipp', 'printing/lp'),
    ('printing/ipp', 'printing/ports'),
    # the PJL status session reads its port's replies and credits the pages to jobs
    ('printing/status', 'printing/jobs'),
    ('printing/status', 'printing/ports'),
    # services: the pages are served by web, ftp and mail
    ('web', 'pages'),
    ('ftp', 'pages'),
    ('mail', 'pages'),
]

# Edges inside a tier that only unit tests take, the order notwithstanding: a test may assemble a
# folder with the plug-ins of its tier that it is tested with.
TEST_SAME_TIER = [
    ('printing/ports', 'printing/ports/serial'),  # the port tables are tested with a serial port
    # the USB port driver's tests live beside those of the USB stack
    ('printing/usb', 'printing/ports/usb'),
    ('printing/usb', 'printing/ports'),
    ('printing/protocols', 'printing/ports/serial'),  # raw printing to a serial printer
]


def matches(folder, pattern):
    return folder == pattern or (pattern.endswith('/*') and fnmatch.fnmatch(folder, pattern))


def tier_of(folder):
    """(index, name) of the folder's tier, or None for a folder no tier holds."""
    for index, (name, folders) in enumerate(TIERS):
        if any(matches(folder, p) for p in folders):
            return index, name
    return None


def chain_place(folder, tier_name):
    """Position of the folder in its tier's order (0 = top), or None outside the chain. An exact
    name wins over a pattern ('printing/ports' is not one of 'printing/ports/*')."""
    chain = ORDERS.get(tier_name, [])
    if folder in chain:
        return chain.index(folder)
    for place, pattern in enumerate(chain):
        if matches(folder, pattern):
            return place
    return None


def listed(user, used, table):
    return any(matches(user, a) and matches(used, b) for a, b in table)


def judge(user, used, test=False):
    """None when `user` may use `used`, else the reason it may not."""
    if user == used:
        return None
    tu, tv = tier_of(user), tier_of(used)
    if tu is None:
        return f'folder "{user}" has no tier'
    if tv is None:
        return f'folder "{used}" has no tier'
    if tv[0] > tu[0]:
        return f'{used} ({tv[1]}) is above {user} ({tu[1]})'
    if tv[0] < tu[0]:
        if any({tu[1], tv[1]} == set(pair) for pair in APART):
            return f'{tu[1]} and {tv[1]} stay apart'
        return None
    if test and listed(user, used, TEST_SAME_TIER):
        return None
    pu, pv = chain_place(user, tu[1]), chain_place(used, tu[1])
    if pu is not None and pv is not None and pv < pu:
        return f'{used} comes before {user} in the order ' + ' -> '.join(ORDERS[tu[1]])
    if listed(user, used, SAME_TIER):
        return None
    return f'{user} -> {used} is not an allowed edge inside the {tu[1]} tier'


def allowed(user, used, test=False):
    return judge(user, used, test) is None


def table_faults():
    """Faults of the tables themselves: an allowed edge that crosses tiers, or one of the daemon's
    own that goes up an order."""
    faults = []
    for table in (SAME_TIER, TEST_SAME_TIER):
        for a, b in table:
            ta, tb = tier_of(a.replace('/*', '/x')), tier_of(b.replace('/*', '/x'))
            if ta is None or tb is None or ta != tb:
                faults.append(f'allowed edge {a} -> {b} is not inside one tier')
                continue
            pa, pb = chain_place(a, ta[1]), chain_place(b, tb[1])
            if table is SAME_TIER and pa is not None and pb is not None and pb < pa:
                faults.append(f'allowed edge {a} -> {b} goes up the order of {ta[1]}')
    return faults
