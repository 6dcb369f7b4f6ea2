#!/usr/bin/env bash
# Kills the program at random moments: 40 retrieval runs (Delete Message on, half
# with NoDuplicates 0, half with 1), 30 compactions, 30 account deletions, 30
# sends each of Send Now, Send Later and the Outbox's Send Now, and 20 runs of the
# program started twice for one user (both getting mail), checking after each
# that no message was lost or stored twice, that the account is whole or gone,
# that no delivered message lacks its copy in "Sent" (but for a kill within the
# instant after the server accepted it) and that the user can log in. CTest runs
# the same test with a few tries only. Usage: tests/kill-at-random.sh [BUILD_DIR]
set -euo pipefail
build="${1:-$(dirname "$0")/../build}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
export QUILLET_KILL_TRIES_RETRIEVAL="${QUILLET_KILL_TRIES_RETRIEVAL:-40}"
export QUILLET_KILL_TRIES_COMPACTION="${QUILLET_KILL_TRIES_COMPACTION:-30}"
export QUILLET_KILL_TRIES_ACCOUNT_DELETE="${QUILLET_KILL_TRIES_ACCOUNT_DELETE:-30}"
export QUILLET_KILL_TRIES_SENDING="${QUILLET_KILL_TRIES_SENDING:-30}"
export QUILLET_KILL_TRIES_TWO_INSTANCES="${QUILLET_KILL_TRIES_TWO_INSTANCES:-20}"
exec "$build/bin/tst_killed"
