#!/bin/sh
# System V interface program: sends each print request to the print server by FTP.
# Install: lpadmin -p <queue> -v /dev/null -i <this file>; then enable and accept the
# queue. Edit the settings below.

# ---- Settings ---------------------------------------------------------------------------
HOST=_HOST_                     # host name or address of the print server
PORTS=lp1,lp2,lp3,lp4,lp5,lp6,lp7,lp8   # logical printers; the first one is used
FTP=/usr/bin/ftp                # the host's ftp client
PASS=                           # FTP password of the print server (empty: none)
WAIT=1                          # seconds before the first retry (doubled every retry)
MAXR=10                         # retries; -1 retries for ever
FILTER=cat                      # command the data passes through
# Optional strings sent before and after the data, for example to switch the printer's
# line-end handling:
#   PCL, LF becomes CR+LF:        HEADER=`printf '\033&k2G'`
#   PCL, LF stays LF:             TRAILER=`printf '\033&k0G'`
HEADER=
TRAILER=

# ---- Work ---------------------------------------------------------------------------------
PRINTER=`echo "$PORTS" | cut -d, -f1`
LOG=/tmp/$PRINTER.last

# lp passes: request id, user, title, copies, options, files.
REQUEST=$1
USER_NAME=$2
TITLE=$3
COPIES=$4
OPTIONS=$5
shift 5
[ -n "$COPIES" ] || COPIES=1

DATA=`mktemp /tmp/ftpprint.data.XXXXXX` || exit 1
CMDS=`mktemp /tmp/ftpprint.cmds.XXXXXX` || { rm -f "$DATA"; exit 1; }
OUT=`mktemp /tmp/ftpprint.out.XXXXXX` || { rm -f "$DATA" "$CMDS"; exit 1; }

cleanup() {
    rm -f "$DATA" "$CMDS" "$OUT"
}
trap 'cleanup; exit 1' 15
trap cleanup 0

BANNER=yes
for o in $OPTIONS; do
    case "$o" in
    nobanner) BANNER=no ;;
    esac
done

banner_page() {
    echo "################################################################"
    echo "#"
    echo "#  Request: $REQUEST"
    echo "#  User:    $USER_NAME"
    [ -n "$TITLE" ] && echo "#  Title:   $TITLE"
    echo "#  Date:    `date`"
    echo "#"
    echo "################################################################"
    printf '\f'
}

{
    [ -n "$HEADER" ] && printf '%s' "$HEADER"
    [ "$BANNER" = yes ] && banner_page
    for f in "$@"; do
        n=0
        while [ "$n" -lt "$COPIES" ]; do
            $FILTER < "$f"
            n=`expr $n + 1`
        done
    done
    [ -n "$TRAILER" ] && printf '%s' "$TRAILER"
} > "$DATA"

{
    echo "user $USER_NAME $PASS"
    echo "bin"
    echo "put $DATA $PRINTER"
    echo "quit"
} > "$CMDS"

date > "$LOG"
echo "request $REQUEST for $USER_NAME" >> "$LOG"
while :; do
    $FTP -n -v "$HOST" < "$CMDS" > "$OUT" 2>&1
    cat "$OUT" >> "$LOG"
    if grep "226 Transfer complete." "$OUT" > /dev/null; then
        exit 0
    fi
    if [ "$MAXR" -eq 0 ]; then
        echo "giving up: printer $PRINTER on $HOST not reached" >> "$LOG"
        mail "$USER_NAME" < "$LOG"
        exit 1
    fi
    echo "printer busy, retrying in $WAIT seconds" >> "$LOG"
    sleep "$WAIT"
    WAIT=`expr $WAIT \* 2`
    [ "$MAXR" -gt 0 ] && MAXR=`expr $MAXR - 1`
done
