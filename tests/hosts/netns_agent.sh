#!/bin/bash
# Open MPI's rsh launcher (--mca plm_rsh_agent) on the test hosts of
# netns_hosts.py: runs a command "on" a host, in the network namespace that
# holds its address, as ssh would run it on a remote machine.
#
#   netns_agent.sh [ssh options] [USER@]HOST COMMAND...
#
# Open MPI passes the agent ssh's words: options first (those of ssh that
# take a value take the next word, -o X or -oX), then the host as its
# hostfile names it, then the daemon's command, which, as ssh does, is
# joined with spaces and run by the remote side's shell. The host is looked
# up in the map file that FOLLICLE_NETNS_HOSTS names, lines of
# "HOST NAMESPACE HOSTNAME"; the command runs in NAMESPACE with HOSTNAME as
# its host name (a UTS namespace of its own), so that the ranks of a host
# report it. Exit status: the command's, or 255 (ssh's own failure) when
# the host is unknown or the words are incomplete.
set -u
name=netns_agent.sh
map=${FOLLICLE_NETNS_HOSTS:-}
if [ -z "$map" ] || [ ! -r "$map" ]; then
    echo "$name: FOLLICLE_NETNS_HOSTS names no readable host map (${map:-unset})" >&2
    exit 255
fi
while [ $# -gt 0 ]; do
    case "$1" in
        --) shift; break ;;
        -[BbcDEeFIiJLlmOoPpQRSWw]) shift; [ $# -gt 0 ] && shift ;;
        -*) shift ;;
        *) break ;;
    esac
done
if [ $# -lt 2 ]; then
    echo "$name: usage: $name [ssh options] HOST COMMAND... (given: too few words)" >&2
    exit 255
fi
host=${1#*@}
shift
read -r namespace hostname < <(awk -v h="$host" '$1 == h { print $2, $3; exit }' "$map")
if [ -z "${namespace:-}" ]; then
    echo "$name: no host '$host' in $map" >&2
    exit 255
fi
exec ip netns exec "$namespace" unshare --uts /bin/sh -c 'hostname "$1" && shift && exec /bin/sh -c "$*"' \
    "$name" "$hostname" "$@"
