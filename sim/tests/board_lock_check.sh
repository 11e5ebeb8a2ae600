#!/bin/sh
# board_lock_check.sh <source root>
#
# A process can be stopped at any moment (a signal, a debugger) and the
# board's shared lock with it, so the lock guards bookkeeping only. Fails
# when the board's mutex is taken or given up by hand outside Board.cpp (a
# producer that keeps it across a frame did so), or when the producer writes
# a frame or sleeps outside the scope that gives the lock up
# (Board::Lock::unlockedFor).
# Patterns and sorting read source text: the same in every user's locale.
export LC_ALL=C
root=$1
cd "$root" || exit 1
status=0

# Taken by hand, and why that is right there:
#   sim/core/Board.cpp    the board lock itself
#   sim/core/Control.cpp  the test-control block's own lock (bookkeeping of injected failures)
allowed='sim/core/Board\.cpp|sim/core/Control\.cpp'
byHand=$(grep -rnE 'pthread_mutex_(lock|unlock|trylock|timedlock|clocklock)[[:space:]]*\(' sim \
  --include='*.cpp' --include='*.h' | grep -v '/tests/' | grep -vE "^($allowed):")
if [ -n "$byHand" ]; then
  echo "A shared mutex taken or given up by hand (use Board::Lock and its unlockedFor):"
  echo "$byHand"
  status=1
fi

# In the producer, every frame write and sleep lies inside lock.unlockedFor([&] { ... }).
outside=$(awk '
  /unlockedFor\(\[/ { inside = 1; depth = 0 }
  {
    line = $0
    if (!inside && line ~ /(\.write\(dest|sleep_for|usleep|nanosleep)/ && line !~ /^[[:space:]]*\/\//)
      print FILENAME ":" FNR ": " line
    if (inside) {
      opened = gsub(/\{/, "{", line); closed = gsub(/\}/, "}", line)
      depth += opened - closed
      if (depth <= 0 && closed > 0) inside = 0
    }
  }' sim/core/Dma.cpp)
if [ -n "$outside" ]; then
  echo "A frame written or a sleep in the producer with the board lock held:"
  echo "$outside"
  status=1
fi
exit "$status"
