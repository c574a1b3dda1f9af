# Memory of whole process trees, sourced by the benchmark scripts. PSS
# (proportional set size) rather than RSS: a page shared by several
# processes (the libraries of the application and its web processes) is
# counted once in total, not once in each.

# The process and every descendant, one pid a line.
tree_pids() {
  local pid=$1 child
  echo "$pid"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
    tree_pids "$child"
  done
}

# Kilobytes of PSS (or of another smaps_rollup field, such as Rss) of one
# process; 0 once it is gone.
process_kib() {
  local pid=$1 field=${2:-Pss}
  awk -v key="$field:" '$1 == key {kib = $2} END {print kib + 0}' /proc/"$pid"/smaps_rollup 2>/dev/null || echo 0
}

# Kilobytes that belong to the process alone (USS: private clean and dirty
# pages). Unlike PSS it does not move when unrelated processes map the
# same libraries, so it shows growth on a busy machine.
process_private_kib() {
  awk '$1 == "Private_Clean:" || $1 == "Private_Dirty:" {kib += $2} END {print kib + 0}' \
    /proc/"$1"/smaps_rollup 2>/dev/null || echo 0
}

# CPU time (user and system) a process has used, in clock ticks.
process_ticks() {
  awk '{print $14 + $15}' /proc/"$1"/stat 2>/dev/null || echo 0
}

# The part of that CPU time spent in the kernel, in clock ticks.
process_system_ticks() {
  awk '{print $15}' /proc/"$1"/stat 2>/dev/null || echo 0
}

# Kilobytes of PSS of the process and all its descendants.
tree_pss_kib() {
  local total=0 pid
  for pid in $(tree_pids "$1"); do
    total=$((total + $(process_kib "$pid")))
  done
  echo "$total"
}

# "name pid" for the process and each descendant, the name from /proc.
tree_names() {
  local pid
  for pid in $(tree_pids "$1"); do
    echo "$(cat /proc/"$pid"/comm 2>/dev/null || echo gone) $pid"
  done
}

# The median of the numbers on standard input (the lower middle of an even
# count).
median() {
  sort -n | awk '{a[NR] = $1} END {if (NR) print a[int((NR + 1) / 2)]}'
}
