# Sourced by every system-test guest's scripts (guest-lib.sh for the busybox
# guests, the systemd guest's clocks.sh and report.sh): the lines the host
# parses, @@VAL, @@BEGIN, @@OUT, @@ERR, @@BYTES and @@RC (see guest-lib.sh).

val() { echo "@@VAL $*"; }

# run NAME COMMAND...: runs the command (bounded, RUN_TIMEOUT seconds or 30,
# so that a hang cannot stall the boot) and reports its output, messages and
# status.
run() {
    name=$1; shift
    echo "@@BEGIN $name $*"
    timeout "${RUN_TIMEOUT:-30}" "$@" >/run/out 2>/run/err
    rc=$?
    sed "s/^/@@OUT $name /" /run/out
    sed "s/^/@@ERR $name /" /run/err
    echo "@@BYTES $name $(wc -c </run/out) $(wc -c </run/err)"
    echo "@@RC $name $rc"
}

