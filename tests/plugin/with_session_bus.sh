#!/bin/sh
# Runs a command inside a private D-Bus session bus, with a fresh HOME, prepared
# for the Secret Service tests:
#   keyring  a GNOME keyring daemon, unlocked, serves the Secret Service
#   hung     the Secret Service name belongs to a program that never answers
# The bus, and everything started on it, ends with the command.
# Usage: with_session_bus.sh keyring|hung command [arguments...]
set -eu
kind=$1
shift
here=$(cd "$(dirname "$0")" && pwd)

if [ "${QUILLORN_INSIDE_SESSION_BUS:-}" != 1 ]; then
  home=$(mktemp -d /tmp/quillorn-bus-home-XXXXXX)
  trap 'rm -rf "$home"' EXIT
  config=
  if [ "$kind" = hung ]; then
    # A session bus whose only service, the Secret Service, is a program that
    # never takes its name: calls wait for activation until cancelled. The
    # program lives as long as the bus that started it.
    mkdir -p "$home/services"
    cat > "$home/services/org.freedesktop.secrets.service" <<'SERVICE'
[D-BUS Service]
Name=org.freedesktop.secrets
Exec=/bin/sh -c "while kill -0 $PPID 2>/dev/null; do sleep 1; done"
SERVICE
    cat > "$home/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=$home</listen>
  <servicedir>$home/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    config="--config-file=$home/session.conf"
  fi
  # dbus-run-session ends the bus (and the services it started) when the
  # command ends.
  HOME=$home QUILLORN_INSIDE_SESSION_BUS=1 dbus-run-session $config -- "$here/with_session_bus.sh" "$kind" "$@"
  exit $?
fi

unset DISPLAY
if [ "$kind" = keyring ]; then
  # An empty password fails ("Object does not exist at path .../collection/login").
  eval "$(printf 'quillorn-test' | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
fi
QUILLORN_TEST_SESSION_BUS=$kind "$@"
