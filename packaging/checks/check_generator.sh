#!/bin/sh
# The boot unit's generator (keeper/clockdrift-keeper-generator) on a table
# of configurations: which device units the boot unit is made to want and
# wait for, and the master's bounded wait.
#   check_generator.sh GENERATOR WORKDIR
set -eu
generator=$1 work=$2
failures=0
# case NAME CONFIG_TEXT|- EXPECTED_DEVICES MASTER_DEVICE|-: runs the generator
# on the text (- for no file at all) and compares.
case_() {
    name=$1 text=$2 devices=$3 master=$4
    dir=$work/$name
    rm -rf "$dir" && mkdir -p "$dir/out"
    if [ "$text" = - ]; then config=$dir/none; else printf '%b' "$text" > "$dir/config"; config=$dir/config; fi
    CLOCKDRIFT_KEEPER_CONFIG=$config sh "$generator" "$dir/out" || { echo "FAIL: $name: the generator failed"; failures=$((failures + 1)); return; }
    dropin=$dir/out/clockdrift-keeper.service.d/50-clocks.conf
    wants=$(sed -n 's/^Wants=//p' "$dropin" | tr '\n' ' ')
    after=$(sed -n 's/^After=//p' "$dropin" | tr '\n' ' ')
    if [ "$wants" != "$devices" ] || [ "$after" != "$devices" ]; then
        echo "FAIL: $name: Wants=$wants After=$after, expected $devices"; failures=$((failures + 1))
    fi
    timeouts=$(cd "$dir/out" && find . -path './*.device.d/50-clockdrift-keeper.conf' | sort | tr '\n' ' ')
    if [ "$master" = - ]; then want_timeouts=""; else want_timeouts="./$master.d/50-clockdrift-keeper.conf "; fi
    if [ "$timeouts" != "$want_timeouts" ]; then
        echo "FAIL: $name: device drop-ins '$timeouts', expected '$want_timeouts'"; failures=$((failures + 1))
    elif [ "$master" != - ] && ! grep -qx 'JobRunningTimeoutSec=10s' "$dir/out/$master.d/50-clockdrift-keeper.conf"; then
        echo "FAIL: $name: the master's wait is not 10 s"; failures=$((failures + 1))
    else
        echo "ok: $name: $devices"
    fi
}
case_ no_file - 'dev-rtc0.device dev-rtc1.device ' dev-rtc1.device
case_ defaults_commented '# DRIFTER=/dev/rtc5\n#MASTER=/dev/rtc6\n' 'dev-rtc0.device dev-rtc1.device ' dev-rtc1.device
case_ stable_names 'DRIFTER=/dev/rtc-drifter\nMASTER=/dev/rtc-master\n' \
    'dev-rtc\x2ddrifter.device dev-rtc\x2dmaster.device ' 'dev-rtc\x2dmaster.device'
case_ quoted_and_spaced "  DRIFTER = \"/dev/rtc2\"\nMASTER='/dev/rtc3'  \n" 'dev-rtc2.device dev-rtc3.device ' dev-rtc3.device
case_ empty_values_are_defaults 'DRIFTER=\nMASTER=""\n' 'dev-rtc0.device dev-rtc1.device ' dev-rtc1.device
case_ last_line_wins 'MASTER=/dev/rtc4\nMASTER=/dev/rtc-master\n' 'dev-rtc0.device dev-rtc\x2dmaster.device ' 'dev-rtc\x2dmaster.device'
case_ no_master 'DRIFTER=/dev/rtc0\nMASTER=none\n' 'dev-rtc0.device ' -
case_ other_keys_left_alone 'STATE=/data/rtcsync\nRUN_DIR=/run\n' 'dev-rtc0.device dev-rtc1.device ' dev-rtc1.device
[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "the generator orders the boot unit after the configured clocks"
