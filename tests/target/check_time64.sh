#!/bin/sh
# For a 32-bit build: fails when the tool $1 imports a C library entry point
# that takes or returns a 32-bit time_t or a 32-bit file offset. Built with
# _TIME_BITS=64 and _FILE_OFFSET_BITS=64, every such call is routed to its 64-bit
# variant (__clock_gettime64, __gettimeofday64, __select64, __ioctl_time64,
# __mktime64, __timegm64, __gmtime64_r, open64, mmap64, fopen64, ...).
set -eu
tool=$1
old='^(time|gettimeofday|settimeofday|clock_gettime|clock_getres|clock_nanosleep|nanosleep|select|pselect|ppoll|ioctl|mktime|timegm|timelocal|gmtime|gmtime_r|localtime|localtime_r|ctime|ctime_r|difftime|stime|utime|utimes|futimens|utimensat|stat|fstat|lstat|fstatat|open|openat|creat|fopen|freopen|mmap|lseek|ftello|fseeko|truncate|ftruncate|pread|pwrite|setitimer|getitimer|wait3|wait4|getrusage|sendmmsg|recvmmsg|sem_timedwait|pthread_cond_timedwait|pthread_mutex_timedlock|futimes|lutimes|aio_suspend|mq_timedsend|mq_timedreceive|timer_settime|timer_gettime|timerfd_settime|timerfd_gettime|sched_rr_get_interval|adjtime|adjtimex|clock_adjtime|ntp_gettime|ntp_gettimex|__fstat|__stat)$'
imports=$(readelf --dyn-syms -W "$tool" | awk '$7 == "UND" {print $8}' | sed 's/@.*//' | sort -u)
found=$(printf '%s\n' $imports | grep -E "$old" || true)
echo "64-bit time and offset calls of $(basename "$tool"):" $(printf '%s\n' $imports | grep -E '64' || true)
[ -z "$found" ] || { echo "32-bit time or offset entry points imported:" $found; exit 1; }
