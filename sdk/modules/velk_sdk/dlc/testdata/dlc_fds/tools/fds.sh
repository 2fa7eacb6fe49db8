#!/bin/sh
# The shell's own descriptors, read before any redirection of ours.
dir=$(dirname "$0")
std=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)
fds=$(for fd in $(ls /proc/$$/fd); do readlink "/proc/$$/fd/$fd"; done)
echo "$std" > "$dir/std.txt"
echo "$fds" > "$dir/fds.txt"
echo "$#" > "$dir/argc.txt"
