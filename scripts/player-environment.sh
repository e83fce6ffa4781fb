# The process settings the demo is played with (sourced by ./run.sh and the start-up benchmark).
# llvmpipe zero-fills every new buffer and texture, and the player makes over a gigabyte of them
# before its first picture: first touching that memory in 4 KiB pages is most of the main
# thread's start-up. With this glibc asks the kernel for transparent huge pages for its large
# allocations (the kernel's mode is usually "madvise"); glibc reads it only at process start.
export GLIBC_TUNABLES="${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.hugetlb=1"
