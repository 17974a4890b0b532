#!/usr/bin/env bash
# A 32-bit build (armhf) must use 64-bit file offsets: the programs import
# glibc's *64 file calls, none of the calls that take a 32-bit off_t, which
# would cut receive.txt at 2 GiB. Emulators may hide that (qemu-user opens
# every file large-file capable), so this looks at what the programs import.
# With --time-bits 64 (a build with _TIME_BITS=64) the same holds for the
# calls that take a time_t, a timespec or a timeval (their *time64 twins);
# with 32 those are only listed. A 64-bit build has 64-bit offsets and times
# in the plain calls: nothing to check there.
#   largefile_symbols_test.sh [--time-bits 32|64] PROGRAM...
set -u
time_bits=64
if [ "${1:-}" = --time-bits ]; then
  time_bits=$2
  shift 2
fi
command -v readelf >/dev/null || { echo "largefile_symbols_test: SKIPPED: readelf (binutils) is not installed" >&2; exit 77; }

# glibc's calls that take or give a 32-bit off_t (or a struct that holds
# one) on a 32-bit system, where a *64 call takes their place in a build with
# _FILE_OFFSET_BITS=64 (lintian's list and more).
narrow_offsets='
open openat creat fopen freopen tmpfile lseek llseek ftruncate truncate
fstat stat lstat fstatat __fxstat __xstat __lxstat __fxstatat
mmap pread pwrite preadv pwritev fseeko ftello fgetpos fsetpos
readdir readdir_r scandir alphasort versionsort getdents getdirentries
statfs fstatfs statvfs fstatvfs fallocate posix_fallocate posix_fadvise lockf
sendfile glob globfree mkstemp mkostemp mkstemps mkostemps fts_open nftw ftw
getrlimit setrlimit prlimit fcntl
'
# The calls that take or give a 32-bit time_t (or a timespec, timeval or
# struct stat that holds one), where a *time64 call takes their place in a
# build with _TIME_BITS=64.
narrow_times='
fstat64 stat64 lstat64 fstatat64 __fxstat64 __xstat64 __lxstat64
time stime gettimeofday settimeofday clock_gettime clock_settime clock_getres
clock_nanosleep nanosleep localtime localtime_r gmtime gmtime_r mktime timegm
timelocal ctime ctime_r difftime utime utimes futimes futimens utimensat
select pselect ppoll epoll_pwait2 recvmmsg recvmsg sendmsg setsockopt getsockopt
ioctl sigtimedwait timer_settime timer_gettime timerfd_settime timerfd_gettime
pthread_cond_timedwait pthread_mutex_timedlock pthread_rwlock_timedrdlock
pthread_rwlock_timedwrlock pthread_cond_clockwait pthread_mutex_clocklock
pthread_timedjoin_np pthread_clockjoin_np sem_timedwait sem_clockwait
mq_timedreceive mq_timedsend wait3 wait4 getrusage sched_rr_get_interval
adjtime adjtimex ntp_gettime ntp_gettimex clock_adjtime aio_suspend
'
# among LIST IMPORTED: the names of LIST that IMPORTED holds, on one line.
among() { printf '%s\n' "$2" | grep -xF -f <(printf '%s\n' $1) | xargs; }
rc=0
for program in "$@"; do
  if ! readelf -h "$program" >/dev/null 2>&1; then
    echo "FAIL: $program is not an ELF file"
    rc=1
    continue
  fi
  if ! readelf -h "$program" | grep -q 'Class:[[:space:]]*ELF32'; then
    echo "ok: $(basename "$program") is a 64-bit program: offsets and times are 64-bit in every call"
    continue
  fi
  name=$(basename "$program")
  imported=$(readelf --dyn-syms -W "$program" | awk '$7 == "UND" && $8 != "" { sub(/@.*/, "", $8); print $8 }' | sort -u)
  offsets=$(among "$narrow_offsets" "$imported")
  times=$(among "$narrow_times" "$imported")
  if [ -n "$offsets" ]; then
    echo "FAIL: $name imports calls with a 32-bit file offset: $offsets"
    rc=1
  else
    echo "ok: $name imports no call with a 32-bit file offset"
  fi
  if [ "$time_bits" = 64 ] && [ -n "$times" ]; then
    echo "FAIL: $name imports calls with a 32-bit time: $times"
    rc=1
  elif [ -n "$times" ]; then
    echo "note: $name, built with a 32-bit time_t, imports calls with a 32-bit time: $times"
  else
    echo "ok: $name imports no call with a 32-bit time"
  fi
  echo "  its 64-bit calls: $(printf '%s\n' "$imported" | grep -E '64' | xargs)"
done
exit $rc
