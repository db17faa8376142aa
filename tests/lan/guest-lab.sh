#!/bin/bash
# The lab guest's own start, as its first process, on the host's root with a
# tmpfs over it: serves the shared disk over NFS (v3 and v4.2) and SMB 3.1.1
# on the guest's loopback, mounts each share twice as two clients (client A
# from 127.0.0.1 as host lab-a, client B from 127.0.0.2 as host lab-b), runs
# the cases for each file system and powers the guest off. Everything it
# reports goes to the results directory and the serial console.
set -u
results=/lab-results
# shellcheck source=/dev/null
. "$results/lab.env"
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

say() { echo "lan-lab guest: [$(cut -d' ' -f1 /proc/uptime)s] $*"; }
power_off() {
  sync
  /bin/busybox poweroff -f
}
trap power_off EXIT
fail() {
  say "SETUP FAILED: $*"
  echo "$*" >"$results/setup.failed"
  exit 1
}
run() { "$@" >>/run/lab-setup.log 2>&1 || fail "$* (see setup.log)"; }

mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs -o mode=0755 run /run
# /tmp stays the host's, under the overlay (writable, its writes kept in
# the guest's memory): the tree under test may be a checkout in /tmp.
mkdir -p /lib/modules
mount --bind "$(dirname "$LAB_MODULES")" /lib/modules
trap 'cp /run/lab-setup.log "$results/setup.log" 2>/dev/null; power_off' EXIT
echo lab-a >/proc/sys/kernel/hostname
ip link set lo up
say "guest up"

# The shared disk.
run modprobe ext4
mkdir -p /srv/lan
run mount -t ext4 /dev/vda /srv/lan
chmod 0777 /srv/lan

# NFS: short grace periods (the server has just started, and nobody held a
# lock before), v3 and v4.2 on TCP; v4's pseudo root is the export itself.
run modprobe nfsd
run modprobe lockd
echo 10 >/proc/sys/fs/nfs/nlm_grace_period
run mount -t nfsd nfsd /proc/fs/nfsd
echo 10 >/proc/fs/nfsd/nfsv4leasetime
echo 10 >/proc/fs/nfsd/nfsv4gracetime
mkdir -p /run/rpcbind /var/lib/nfs/rpc_pipefs /var/lib/nfs/v4recovery /var/lib/nfs/sm /var/lib/nfs/sm.bak
run mount -t rpc_pipefs rpc_pipefs /var/lib/nfs/rpc_pipefs
run rpcbind -w
run rpc.statd --no-notify
echo "/srv/lan 127.0.0.0/8(rw,sync,no_subtree_check,no_root_squash,insecure,fsid=0)" >/etc/exports
run exportfs -ra
run rpc.mountd
run rpc.nfsd -N 4.0 -N 4.1 -V 3 -V 4.2 8

# SMB 3.1.1 only, one share, the guest's root user.
mkdir -p /run/samba/private /run/samba/lock /run/samba/state /run/samba/cache
cat >/run/samba/smb.conf <<CONF
[global]
  server role = standalone server
  server min protocol = SMB3_11
  disable netbios = yes
  smb ports = 445
  load printers = no
  printing = bsd
  printcap name = /dev/null
  passdb backend = tdbsam
  private dir = /run/samba/private
  lock directory = /run/samba/lock
  state directory = /run/samba/state
  cache directory = /run/samba/cache
  pid directory = /run/samba
  log file = /run/samba/log.%m
[lan]
  path = /srv/lan
  read only = no
CONF
printf 'lab\nlab\n' | smbpasswd -c /run/samba/smb.conf -s -a root >>/run/lab-setup.log 2>&1 ||
  fail "smbpasswd"
run smbd -D -s /run/samba/smb.conf
say "servers started"

# Two clients of each share. Client B mounts from another address under
# another host name, so that the server sees two machines.
as_client_b() { unshare -u sh -c 'hostname lab-b && exec "$@"' client-b "$@"; }
mount_twice() {
  local fs=$1 type=$2 a=$3 b=$4 opts=$5 tries
  mkdir -p "/mnt/$fs-a" "/mnt/$fs-b"
  for tries in 1 2 3 4 5 6 7 8 9 10; do
    mount -t "$type" -o "$opts" "$a" "/mnt/$fs-a" >>/run/lab-setup.log 2>&1 && break
    sleep 1
  done
  mountpoint -q "/mnt/$fs-a" || fail "mount $a"
  run as_client_b mount -t "$type" -o "$opts" "$b" "/mnt/$fs-b"
}
smb_opts=vers=3.1.1,username=root,password=lab,nosharesock,cache=strict
for fs in $LAB_FILESYSTEMS; do
  case $fs in
    nfs3) mount_twice nfs3 nfs 127.0.0.1:/srv/lan 127.0.0.2:/srv/lan vers=3,proto=tcp,hard ;;
    nfs4) mount_twice nfs4 nfs 127.0.0.1:/ 127.0.0.2:/ vers=4.2,proto=tcp,hard ;;
    smb) mount_twice smb cifs //127.0.0.1/lan //127.0.0.2/lan "$smb_opts" ;;
    *) fail "unknown file system $fs" ;;
  esac
done
grep -E ' (nfs|nfs4|cifs) ' /proc/mounts | sed 's/password=[^,]*/password=*/' >"$results/mounts"
say "mounts ready"

for fs in $LAB_FILESYSTEMS; do
  say "$fs: cases start"
  started=$(cut -d. -f1 /proc/uptime)
  KESTRAVO_LAN_A=/mnt/$fs-a KESTRAVO_LAN_B=/mnt/$fs-b KESTRAVO_LAN_FS=$fs \
    "$LAB_CASES" --gtest_filter="$LAB_FILTER" --gtest_output="xml:$results/$fs.xml" \
    >"$results/$fs.log" 2>&1
  echo $? >"$results/$fs.rc"
  grep -E '^\[  (PASSED|FAILED)  \]|^\[  SKIPPED \]' "$results/$fs.log" | sed "s/^/lan-lab guest: $fs: /"
  say "$fs: cases took $(($(cut -d. -f1 /proc/uptime) - started))s"
done
cp /run/lab-setup.log "$results/setup.log"
say "done"
