#!/usr/bin/env bash
# Makes this machine ready to run 32-bit Windows programs under Wine, once per
# run of the tests or the demo; idempotent. Needs root for the emulated route.
#
# Two routes:
#   native    the kernel runs 32-bit code: Debian's 32-bit Wine as it is.
#   emulated  the kernel refuses 32-bit processes: every i386 ELF (Wine's
#             32-bit loader among them) runs through qemu-i386-static, routed
#             by a binfmt_misc entry, with the fixes of wine32/qemu-wine-shim.c
#             and a guest base of 0 (see wine-run.sh); the wineserver is the
#             native 64-bit one of the same Wine version.
#
# The outcome goes to $KORVALIN_WINE_HOME/state: "native", "emulated", or
# "fail: <cause>". wine-run.sh reads it; a failed setup makes every 32-bit
# program fail with that cause. Then the Wine prefix is made (first time only)
# and its wineserver and session are started with stdio on a log file.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/wine-env.sh"
home=$KORVALIN_WINE_HOME
mkdir -p "$home"
state=$home/state

fail() {
  echo "fail: $*" > "$state"
  echo "wine: cannot run 32-bit Windows programs: $*" >&2
  exit 1
}

exec 8>"$home/setup.lock"
flock 8

binfmt=/proc/sys/fs/binfmt_misc
entry=$binfmt/qemu-i386

# 1. Which route. A machine where an i386 ELF is already routed to qemu is an
#    emulated one (that entry is only ever registered where native runs fail);
#    otherwise a tiny static i386 program tells whether the kernel runs it.
route=
if [ -e "$entry" ] && grep -qx enabled "$entry"; then
  route=emulated
else
  probe_dir=$home/probe
  mkdir -p "$probe_dir"
  printf '.globl _start\n_start:\n movl $1, %%eax\n movl $0, %%ebx\n int $0x80\n' > "$probe_dir/exit0.s"
  if as --32 -o "$probe_dir/exit0.o" "$probe_dir/exit0.s" 2>/dev/null &&
     ld -m elf_i386 -o "$probe_dir/exit0" "$probe_dir/exit0.o" 2>/dev/null; then
    if "$probe_dir/exit0" 2>/dev/null; then route=native; else route=emulated; fi
  else
    fail "cannot build the 32-bit probe program (binutils missing?)"
  fi
fi

if [ "$route" = emulated ]; then
  # 2. binfmt_misc: flag F opens the interpreter now, so the entry works in
  #    other mount namespaces too. Debian's package ships no i386 entry on amd64.
  [ -x /usr/bin/qemu-i386-static ] || fail "qemu-i386-static is not installed"
  if [ ! -e "$binfmt/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null ||
      fail "the kernel refuses 32-bit processes and binfmt_misc cannot be mounted (needs root)"
  fi
  if [ ! -e "$entry" ]; then
    magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
    mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    printf '%s' ":qemu-i386:M::$magic:$mask:/usr/bin/qemu-i386-static:F" > "$binfmt/register" 2>/dev/null ||
      fail "cannot register i386 programs with binfmt_misc (needs root)"
  fi
  grep -qx enabled "$entry" || fail "the binfmt_misc entry qemu-i386 is disabled"

  # 3. The shim, one library per class: ld.so picks it by $LIB, so 64-bit
  #    processes that inherit LD_PRELOAD (wineserver64, shells) load an empty one.
  built=$("$root/scripts/wine32/build-shim.sh" | tail -n 1)
  [ "$built" = ok ] || fail "${built#fail: }"
  # 4. qemu accepts a guest base of 0 only when vm.mmap_min_addr reads at least
  #    64 KiB; wine-run.sh shows it this file in a private mount namespace.
  echo 65536 > "$home/mmap_min_addr"
fi
[ -x /usr/lib/wine/wine ] || fail "32-bit Wine is not installed (package wine32:i386)"
[ -x /usr/lib/wine/wineserver64 ] || [ -x /usr/lib/wine/wineserver ] || fail "wineserver is not installed (package wine64)"
echo "$route" > "$state"
flock -u 8
exec 8>&-

# 5. The prefix, the server and the session.
"$root/scripts/wine-run.sh" --start || exit 1
echo "wine: 32-bit Windows programs run on the $route route$([ "$route" = emulated ] && echo ' (qemu-i386 with binfmt_misc)')"
