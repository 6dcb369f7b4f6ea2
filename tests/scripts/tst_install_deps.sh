#!/usr/bin/env bash
# scripts/install-deps with stand-ins for dpkg-query and apt-get: which packages
# each side installs, and that the service guard exists only during apt-get and
# leaves the machine's policy-rc.d (or its absence) as it found it on every way out.
set -uo pipefail
script="$1/scripts/install-deps"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

mkdir -p "$work/bin"
# Every package counts as missing except those listed in $work/present.
cat > "$work/bin/dpkg-query" <<'S'
#!/bin/bash
pkg="${*: -1}"
grep -qx "$pkg" "$FAKE/present" 2>/dev/null && printf 'install ok installed' && exit 0
exit 1
S
# apt-get records what it was asked and what policy-rc.d said at that moment;
# FAKE_APT decides how it ends.
cat > "$work/bin/apt-get" <<'S'
#!/bin/bash
[ "$1" = update ] && exit 0
echo "$@" > "$FAKE/apt-args"
if [ -e "$QUILLET_POLICY_RC_D" ]; then cat "$QUILLET_POLICY_RC_D" > "$FAKE/policy-during"; "$QUILLET_POLICY_RC_D" start; echo "rc=$?" >> "$FAKE/policy-during"; else echo none > "$FAKE/policy-during"; fi
case "${FAKE_APT:-ok}" in
  fail) exit 100 ;;
  term) kill -TERM "$PPID"; exit 0 ;;
esac
exit 0
S
chmod +x "$work/bin/"*

run() { # run <case> <args...>
  rm -f "$work/apt-args" "$work/policy-during"
  FAKE="$work" QUILLET_POLICY_RC_D="$work/policy-rc.d" PATH="$work/bin:$PATH" bash "$script" "$@" >/dev/null 2>&1
}

# The program's side installs the libraries but no test server and no guard.
rm -f "$work/policy-rc.d"
run; rc=$?
[ $rc -eq 0 ] || fail "program side: exit $rc"
grep -qw libhunspell-dev "$work/apt-args" || fail "program side: libraries not installed"
grep -qw fonts-noto-color-emoji "$work/apt-args" || fail "program side: no colour emoji font"
grep -qw dovecot-pop3d "$work/apt-args" && fail "program side installs dovecot"
grep -qw python3-aiosmtpd "$work/apt-args" && fail "program side installs aiosmtpd"
grep -qx none "$work/policy-during" || fail "program side writes a policy-rc.d"
[ -e "$work/policy-rc.d" ] && fail "program side leaves a policy-rc.d"

# The test side adds the peers; services are refused during apt-get only, for
# each way apt-get ends, with and without a policy-rc.d of the machine's own.
for ending in ok fail term; do
  for before in none own; do
    rm -f "$work/policy-rc.d"
    if [ $before = own ]; then printf '#!/bin/sh\n# the admin'"'"'s own\nexit 0\n' > "$work/policy-rc.d"; chmod 750 "$work/policy-rc.d"; fi
    FAKE_APT=$ending run --tests; rc=$?
    what="--tests, apt-get $ending, policy $before"
    case $ending in ok) [ $rc -eq 0 ] || fail "$what: exit $rc" ;; *) [ $rc -ne 0 ] || fail "$what: reported success" ;; esac
    grep -qw dovecot-pop3d "$work/apt-args" || fail "$what: dovecot not installed"
    grep -qw libhunspell-dev "$work/apt-args" || fail "$what: program libraries missing"
    grep -q 'rc=101' "$work/policy-during" || fail "$what: services not refused during apt-get"
    if [ $before = own ]; then
      grep -q "the admin's own" "$work/policy-rc.d" 2>/dev/null || fail "$what: machine's policy-rc.d not put back"
      [ "$(stat -c %a "$work/policy-rc.d" 2>/dev/null)" = 750 ] || fail "$what: its mode not kept"
    else
      [ -e "$work/policy-rc.d" ] && fail "$what: policy-rc.d left behind"
    fi
  done
done

# Nothing missing: nothing is run at all.
printf '%s\n' $(sed -n '/^program_pkgs=(/,/^)/p;/^test_pkgs=(/,/^)/p' "$script" | grep -v '=(\|^)') > "$work/present"
rm -f "$work/policy-rc.d"
run --tests; rc=$?
[ $rc -eq 0 ] || fail "all present: exit $rc"
[ -e "$work/apt-args" ] && fail "all present: apt-get still run"

rm -f "$work/present"
run --bogus; [ $? -eq 2 ] || fail "unknown option accepted"

[ $fails -eq 0 ] && echo "PASS" && exit 0
exit 1
