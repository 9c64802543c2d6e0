#!/bin/sh
# BSD spooler output filter: sends the job read on standard input to the print server by
# FTP. Install: copy to /usr/local/libexec/ftpprint, make it executable and name it as the
# input filter of a local queue in /etc/printcap (:if=/usr/local/libexec/ftpprint:).
# Edit the settings below.

# ---- Settings ---------------------------------------------------------------------------
HOST=_HOST_                     # host name or address of the print server
PORTS=lp1,lp2,lp3,lp4,lp5,lp6,lp7,lp8   # logical printers; the first one is used
FTP=/usr/ucb/ftp                # the host's ftp client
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
USER_NAME=${LOGNAME:-${USER:-daemon}}
LOG=/tmp/$PRINTER.last
DATA=`mktemp /tmp/ftpprint.data.XXXXXX` || exit 2
CMDS=`mktemp /tmp/ftpprint.cmds.XXXXXX` || { rm -f "$DATA"; exit 2; }
OUT=`mktemp /tmp/ftpprint.out.XXXXXX` || { rm -f "$DATA" "$CMDS"; exit 2; }

cleanup() {
    rm -f "$DATA" "$CMDS" "$OUT"
}
trap 'cleanup; exit 2' 2
trap cleanup 0

# lpd passes -w<width> -l<length> -i<indent> -n <login> -h <host> and the accounting file.
WIDTH=
LENGTH=
while [ $# -gt 0 ]; do
    case "$1" in
    -w*) WIDTH=`echo "$1" | cut -c3-` ;;
    -l*) LENGTH=`echo "$1" | cut -c3-` ;;
    -n) shift; USER_NAME=${1:-$USER_NAME} ;;
    -h) shift ;;
    *) ;;
    esac
    shift
done

{
    [ -n "$HEADER" ] && printf '%s' "$HEADER"
    $FILTER
    [ -n "$TRAILER" ] && printf '%s' "$TRAILER"
} > "$DATA"

{
    echo "user $USER_NAME $PASS"
    echo "bin"
    echo "put $DATA $PRINTER"
    echo "quit"
} > "$CMDS"

date > "$LOG"
echo "width ${WIDTH:-default}, length ${LENGTH:-default}" >> "$LOG"
while :; do
    $FTP -n -v "$HOST" < "$CMDS" > "$OUT" 2>&1
    cat "$OUT" >> "$LOG"
    if grep "226 Transfer complete." "$OUT" > /dev/null; then
        exit 0
    fi
    if [ "$MAXR" -eq 0 ]; then
        echo "giving up: printer $PRINTER on $HOST not reached" >> "$LOG"
        mail "$USER_NAME" < "$LOG"
        exit 2
    fi
    echo "printer busy, retrying in $WAIT seconds" >> "$LOG"
    sleep "$WAIT"
    WAIT=`expr $WAIT \* 2`
    [ "$MAXR" -gt 0 ] && MAXR=`expr $MAXR - 1`
done
