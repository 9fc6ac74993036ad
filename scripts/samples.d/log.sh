# The shared debug log: a refused mode number is an exception, and every exception is a line.
printf '\n$ qel mode 0x7fff   # refused on purpose\n'
"$qel" mode 0x7fff || true
show log --tail 1
show appdata
show trace
