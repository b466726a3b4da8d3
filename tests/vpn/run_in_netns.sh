#!/usr/bin/env bash
# Runs a test program inside a fresh network namespace holding a veth pair, so that switching an
# interface off never touches the machine's own network. Skips (exit 0 with a note) without root.
set -euo pipefail
if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null; then
    echo "SKIPPED: needs root and iproute2 for a network namespace"
    exit 0
fi
ns="tarvo-guard-$$"
cleanup() { ip netns del "$ns" 2>/dev/null || true; }
trap cleanup EXIT
ip netns add "$ns"
ip -n "$ns" link set lo up
ip -n "$ns" link add tvguard0 type veth peer name tvguard1
ip -n "$ns" link set tvguard0 up
ip -n "$ns" link set tvguard1 up
ip netns exec "$ns" "$@"
