# Sourced by the wine-vm scripts: where the guest lives. One guest serves
# every checkout of a user; SINCSCALE_VM_DIR puts it elsewhere.
VM_DIR=${SINCSCALE_VM_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/sincscale/wine-vm}
