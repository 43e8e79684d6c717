# shellcheck shell=bash
# Installing the Debian packages a script found missing; sourced by
# scripts/demo and scripts/install-test-deps, which each check for their own
# programs and say in their own words what a user who is not root should
# install (the demo stops then, the test suite goes on and skips what needs
# them).

# apt_install_missing [APT-GET-OPTION...] PACKAGE...
#
# Run as root: installs the packages with `apt-get install -y -qq` and the
# options given, after `apt-get update`, without questions, and returns 0;
# when apt-get fails, ends the script with apt-get's status. Run as another
# user: installs nothing and returns 1. Without packages: returns 0.
apt_install_missing() {
  local options=()
  while [ $# -gt 0 ] && [[ $1 == -* ]]; do
    options+=("$1")
    shift
  done
  [ $# -gt 0 ] || return 0
  [ "$(id -u)" -eq 0 ] || return 1
  printf '%s: installing %s\n' "${0##*/}" "$*" >&2
  # The callers start their own servers on free ports; installing a web
  # server must not also start the system's service on port 80 (all three
  # of lighttpd, Apache and nginx would want it). policy-rc.d answering 101
  # forbids every service start for as long as it is there.
  local added_policy=
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    { printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d &&
        chmod 755 /usr/sbin/policy-rc.d; } || exit
    added_policy=1
  fi
  local status=0
  { DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${options[@]}" "$@" \
        >/dev/null; } || status=$?
  [ -z "$added_policy" ] || rm -f /usr/sbin/policy-rc.d
  [ "$status" -eq 0 ] || exit "$status"
}
