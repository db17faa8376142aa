#!/usr/bin/env bash
# The LAN lab: boots a small QEMU guest whose root is this machine's own file
# system (read-only over 9p, with a tmpfs over it), so that the guest runs the
# binaries just built here. The guest serves one ext4 disk over NFS and SMB to
# itself, mounts each share twice as two separate clients, and runs the
# multi-node cases (kestravo_lan_cases) with one node on each client. The
# results come back through a writable 9p directory; this script exits
# non-zero when any case failed or the guest did not report.
#
#   tests/lan/run-lab.sh BUILD/kestravo [CASES-BINARY]     (e.g. build/test/kestravo)
#
# CASES-BINARY defaults to BUILD/tests/lan/kestravo_lan_cases. Settings, from
# the environment:
#   KESTRAVO_LAN_CACHE    the downloaded kernel (default /var/cache/kestravo-lan)
#   KESTRAVO_LAN_RUN      the run's scratch and results (default BUILD/lan-lab)
#   KESTRAVO_LAN_TIMEOUT  seconds the guest may run in all (default 1500)
#   KESTRAVO_LAN_FS       the file systems to test (default "nfs3 nfs4 smb")
#   KESTRAVO_LAN_FILTER   a --gtest_filter for the cases (default all)
#   KESTRAVO_LAN_ACCEL    the emulator's -accel (default tcg,thread=multi)
#   KESTRAVO_LAN_INSTALL  1: install missing Debian packages (root only)
# Exit codes: 0 every case passed, 1 a case failed or the guest did not
# report, 77 this machine cannot run a guest at all.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 1 ] || { echo "usage: $0 BUILD/kestravo [CASES-BINARY]" >&2; exit 2; }
kestravo=$(realpath "$1")
build=$(dirname "$kestravo")
cases=$(realpath "${2:-$build/tests/lan/kestravo_lan_cases}")
cache=${KESTRAVO_LAN_CACHE:-/var/cache/kestravo-lan}
run=${KESTRAVO_LAN_RUN:-$build/lan-lab}
timeout_s=${KESTRAVO_LAN_TIMEOUT:-1500}
filesystems=${KESTRAVO_LAN_FS:-nfs3 nfs4 smb}
filter=${KESTRAVO_LAN_FILTER:-*}

say() { echo "lan-lab: $*"; }
for f in "$kestravo" "$cases"; do
  [ -x "$f" ] || { say "no program $f (build the tree first)"; exit 1; }
done

# What the host needs: the emulator, a static busybox for the initramfs, the
# kernel's tools, and the servers and clients the guest runs from this root.
packages=(qemu-system-x86 busybox-static kmod cpio e2fsprogs iproute2 util-linux
  hostname nfs-kernel-server nfs-common rpcbind samba cifs-utils)
tools=(qemu-system-x86_64 busybox depmod modprobe cpio mkfs.ext4 ip unshare hostname mountpoint
  exportfs rpc.mountd rpc.nfsd rpc.statd rpcbind smbd smbpasswd mount.nfs mount.cifs)
missing_tools() {
  local t
  for t in "${tools[@]}"; do
    PATH=$PATH:/usr/sbin:/sbin command -v "$t" >/dev/null || echo "$t"
  done
}
if [ -n "$(missing_tools)" ] && [ "${KESTRAVO_LAN_INSTALL:-0}" = 1 ] && [ "$(id -u)" = 0 ]; then
  say "installing ${packages[*]}"
  export DEBIAN_FRONTEND=noninteractive
  { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null; } ||
    say "the install failed"
fi
export PATH=$PATH:/usr/sbin:/sbin
if ! command -v qemu-system-x86_64 >/dev/null; then
  say "SKIP: no emulator here (qemu-system-x86_64 from Debian's qemu-system-x86), so no guest"
  exit 77
fi
if [ -n "$(missing_tools)" ]; then
  say "missing: $(missing_tools | tr '\n' ' ')(Debian: ${packages[*]})"
  exit 1
fi
if [ "$(id -u)" != 0 ]; then
  # The guest runs as root over this root file system; its servers need it.
  say "SKIP: the lab runs as root (its guest serves and mounts file systems)"
  exit 77
fi

# The kernel: Debian's current one, fetched as a package and unpacked.
mkdir -p "$cache"
kernel_version() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: linux-image-\([0-9].*-amd64\)$/\1/p' | head -n 1
}
version=$(kernel_version)
if [ -z "$version" ] && [ "${KESTRAVO_LAN_INSTALL:-0}" = 1 ]; then
  apt-get update -qq && version=$(kernel_version)
fi
if [ -z "$version" ]; then
  # No package lists: the newest kernel fetched before.
  version=$(find "$cache" -maxdepth 1 -name 'kernel-*' -printf '%f\n' 2>/dev/null |
    sed 's/^kernel-//' | sort -V | tail -n 1)
fi
[ -n "$version" ] || { say "no Debian kernel package known (run apt-get update)"; exit 1; }
kdir=$cache/kernel-$version
if [ ! -f "$kdir/boot/vmlinuz-$version" ]; then
  say "fetching linux-image-$version"
  tmp=$(mktemp -d "$cache/fetch.XXXXXX")
  (cd "$tmp" && apt-get download -q "linux-image-$version" >/dev/null 2>&1) ||
    { say "cannot fetch linux-image-$version"; rm -rf "$tmp"; exit 1; }
  dpkg-deb -x "$tmp"/linux-image-"$version"_*.deb "$tmp/root"
  depmod -b "$tmp/root" "$version"
  rm -rf "$kdir" && mv "$tmp/root" "$kdir" && rm -rf "$tmp"
fi
vmlinuz=$kdir/boot/vmlinuz-$version
moddir=$kdir/lib/modules/$version

# The run's directory: the initramfs, the disk to share, the results.
rm -rf "$run"
mkdir -p "$run/initramfs" "$run/results"
ird=$run/initramfs
mkdir -p "$ird"/{bin,dev,proc,sys,lower,rw,newroot,modules}
cp /bin/busybox "$ird/bin/busybox"
# The modules that bring up the 9p root with its overlay, in load order.
: >"$ird/modules.order"
for m in virtio_pci virtio_blk 9pnet_virtio 9p overlay; do
  modprobe -d "$kdir" -S "$version" --show-depends "$m" | while read -r verb path _; do
    [ "$verb" = insmod ] || continue
    name=$(basename "$path")
    grep -qx "$name" "$ird/modules.order" && continue
    cp "$path" "$ird/modules/$name"
    echo "$name" >>"$ird/modules.order"
  done
done
cp "$here/initramfs-init" "$ird/init"
chmod +x "$ird/init"
(cd "$ird" && find . | cpio -o -H newc --quiet | gzip -1) >"$run/initramfs.gz"

# The disk the guest shares: a fresh ext4 file system.
truncate -s 1G "$run/share.img"
mkfs.ext4 -q -F -L kestravo-lan "$run/share.img"

cat >"$run/results/lab.env" <<ENV
LAB_DIR=$here
LAB_KESTRAVO=$kestravo
LAB_CASES=$cases
LAB_MODULES=$moddir
LAB_FILESYSTEMS="$filesystems"
LAB_FILTER='$filter'
ENV

# Software emulation by default: it runs wherever the emulator does (a
# /dev/kvm inside another virtual machine can be there and still hang the
# guest at its first instruction). KESTRAVO_LAN_ACCEL=kvm asks for KVM.
accel=(-accel "${KESTRAVO_LAN_ACCEL:-tcg,thread=multi}")
cpus=$(nproc)
[ "$cpus" -gt 4 ] && cpus=4

say "booting linux $version (${accel[*]}, $cpus CPUs); log in $run/console.log"
started=$(date +%s)
set +e
timeout --foreground -k 10 "$timeout_s" qemu-system-x86_64 "${accel[@]}" \
  -machine q35 -cpu max -smp "$cpus" -m 2048 \
  -nographic -no-reboot -serial stdio -monitor none \
  -kernel "$vmlinuz" -initrd "$run/initramfs.gz" \
  -append "console=ttyS0 panic=-1 quiet loglevel=4" \
  -fsdev local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap \
  -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot \
  -fsdev local,id=results,path="$run/results",security_model=none \
  -device virtio-9p-pci,fsdev=results,mount_tag=results \
  -drive file="$run/share.img",format=raw,if=virtio,cache=unsafe \
  -nic none </dev/null 2>&1 | tee "$run/console.log" | sed -u 's/^/guest: /'
qemu_rc=${PIPESTATUS[0]}
set -e
elapsed=$(($(date +%s) - started))

if [ "$qemu_rc" = 124 ] || [ "$qemu_rc" = 137 ]; then
  say "FAIL: the guest was still running after ${timeout_s} s and was stopped"
  exit 1
fi
status=0
for fs in $filesystems; do
  rc_file=$run/results/$fs.rc
  if [ ! -f "$rc_file" ]; then
    say "FAIL: $fs reported nothing"
    status=1
  elif [ "$(cat "$rc_file")" != 0 ]; then
    say "FAIL: $fs (exit $(cat "$rc_file")), see $run/results/$fs.log"
    # Each failed case's own lines, so that a CI log says what went wrong.
    awk '/^\[ RUN      \]/ { buf = "" }
         { buf = buf $0 "\n" }
         /^\[  FAILED  \] .*\(/ { printf "%s", buf; buf = "" }' "$run/results/$fs.log" |
      sed "s/^/lan-lab: $fs: /"
    status=1
  else
    say "$fs: $(grep -E '^\[  PASSED  \]' "$run/results/$fs.log" || echo passed)"
  fi
done
[ -f "$run/results/setup.failed" ] && { say "FAIL: $(cat "$run/results/setup.failed")"; status=1; }
# The cases' own counts, from their XML reports.
count() { sed -n "0,/<testsuites /s/.*<testsuites[^>]* $1=\"\([0-9]*\)\".*/\1/p" "$2"; }
passed=0 failed=0
for xml in "$run"/results/*.xml; do
  [ -f "$xml" ] || continue
  tests=$(count tests "$xml") failures=$(count failures "$xml") errors=$(count errors "$xml")
  skipped=$(grep -c '<skipped' "$xml" || true)
  passed=$((passed + tests - failures - errors - skipped))
  failed=$((failed + failures + errors))
done
if command -v python3 >/dev/null; then python3 "$here/results-table.py" "$run/results" $filesystems; fi
say "guest ran ${elapsed} s; results in $run/results"
echo "lan-lab: $passed passed, $failed failed"
exit $status
