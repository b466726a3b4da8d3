#!/usr/bin/env bash
# Runs a command against a real NetworkManager daemon that lives in a network namespace of its
# own, with a private mount namespace and its own system bus, so that the machine's network and
# its own NetworkManager (if any) are never touched:
#
#   run-in-netns.sh COMMAND [ARGS...]
#
# Inside, DBUS_SYSTEM_BUS_ADDRESS names the private bus and TARVO_NM_NETNS=1 is set. An ethernet
# profile on a veth pair (both ends inside the namespace) is the primary connection that VPNs
# ride on. Everything is torn down on exit, also on failure. Exit status 77: the machine cannot
# host the daemon (not root, packages missing); the test is then skipped.
set -u
SKIP=77

if [ "${1:-}" = "--inside" ]; then
    # Inside the namespaces. $2: scratch folder; the rest: the command.
    work=$2
    shift 2
    # A machine that cannot give us the namespaces' pieces skips; past that, faults fail.
    mount -t tmpfs tmpfs /run || { echo "skipped: cannot mount in a private mount namespace"; exit $SKIP; }
    ip link add vt0 type veth peer name vt1 || { echo "skipped: cannot create a veth pair"; exit $SKIP; }
    set -e
    mkdir -p /run/dbus /run/NetworkManager /run/udev/data
    for d in /var/lib/NetworkManager /etc/NetworkManager/system-connections; do
        [ -d "$d" ] && mount -t tmpfs tmpfs "$d"
    done
    cp /etc/resolv.conf "$work/resolv.conf" 2>/dev/null || : >"$work/resolv.conf"
    mount --bind "$work/resolv.conf" /etc/resolv.conf

    ip link set lo up
    ip addr add 10.77.0.1/24 dev vt1
    ip link set vt1 up
    # Without udevd NetworkManager leaves every device unmanaged unless udev's records exist.
    for i in /sys/class/net/*; do
        echo "I:$(date +%s%6N)" >"/run/udev/data/n$(cat "$i/ifindex")"
    done

    cat >"$work/bus.conf" <<'EOF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
  <includedir>/usr/share/dbus-1/system.d</includedir>
</busconfig>
EOF
    mkdir -p "$work/conf.d"
    cat >"$work/NM.conf" <<'EOF'
[main]
plugins=keyfile
dns=none
rc-manager=unmanaged
auth-polkit=false
no-auto-default=*

[keyfile]
unmanaged-devices=interface-name:vt1

[connectivity]
enabled=false
EOF
    dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile &
    for _ in $(seq 100); do [ -S /run/dbus/system_bus_socket ] && break; sleep 0.05; done
    export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket
    NetworkManager --no-daemon --config="$work/NM.conf" --config-dir="$work/conf.d" \
        >"$work/nm.log" 2>&1 &
    for _ in $(seq 100); do
        timeout 2 nmcli -t general status >/dev/null 2>&1 && break
        sleep 0.1
    done
    timeout 5 nmcli -t general status >/dev/null
    nmcli connection add type ethernet con-name tarvo-base ifname vt0 autoconnect no \
        ipv4.method manual ipv4.addresses 10.77.0.2/24 ipv4.gateway 10.77.0.1 \
        ipv6.method disabled >/dev/null
    nmcli --wait 10 connection up tarvo-base >/dev/null
    set +e
    TARVO_NM_NETNS=1 "$@"
    rc=$?
    [ $rc -eq 0 ] || { echo "--- NetworkManager log"; tail -n 60 "$work/nm.log"; }
    exit $rc
fi

if [ "$(id -u)" != 0 ]; then
    echo "skipped: NetworkManager in a network namespace needs root"
    exit $SKIP
fi
for tool in ip unshare mount dbus-daemon NetworkManager nmcli; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "skipped: $tool is not installed (see scripts/packages.d/nm.txt)"
        exit $SKIP
    fi
done

ns=tarvo-nm-$$
work=$(mktemp -d /tmp/tarvo-nm.XXXXXX)
cleanup() {
    # Every process in the namespace is ours: the bus, the daemon, its VPN plugins, pppd.
    local pids
    pids=$(ip netns pids "$ns" 2>/dev/null)
    [ -n "$pids" ] && kill $pids 2>/dev/null
    for _ in $(seq 40); do
        [ -z "$(ip netns pids "$ns" 2>/dev/null)" ] && break
        sleep 0.05
    done
    pids=$(ip netns pids "$ns" 2>/dev/null)
    [ -n "$pids" ] && kill -9 $pids 2>/dev/null
    ip netns del "$ns" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if ! unshare --mount true 2>/dev/null; then
    echo "skipped: cannot create a mount namespace"
    exit $SKIP
fi
if ! ip netns add "$ns"; then
    echo "skipped: cannot create a network namespace"
    exit $SKIP
fi
ip netns exec "$ns" unshare --mount --propagation private bash "$0" --inside "$work" "$@"
