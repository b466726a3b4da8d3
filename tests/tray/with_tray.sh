#!/bin/sh
# Runs the tray tests that need a notification area: a virtual X display with trayer as the tray
# host. Exits 77 (skipped) when either is not installed.
exe="$1"
if ! command -v xvfb-run >/dev/null 2>&1 || ! command -v trayer >/dev/null 2>&1; then
    echo "xvfb-run or trayer not installed: skipped"
    exit 77
fi
# No session bus: the icon goes to the X tray host, not to a desktop's D-Bus watcher.
exec env -u DBUS_SESSION_BUS_ADDRESS xvfb-run -a -s "-screen 0 800x600x24" sh -c '
    trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
    tray=$!
    TARVO_TRAY_EXPECTED=1 QT_QPA_PLATFORM=xcb "$0" --gtest_filter="QtTray.WithNotificationArea*"
    rc=$?
    kill $tray 2>/dev/null
    wait $tray 2>/dev/null
    exit $rc' "$exe"
