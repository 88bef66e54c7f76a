# Run inside gdb (gdb -batch -x timings.py) attached to dosrun: the round trip of a stepi, and of
# a reverse-stepi after GOTO instructions, as medians over RUNS of them (milliseconds).
import os
import statistics
import time

import gdb

runs = int(os.environ.get("RUNS", "11"))
goto = int(os.environ.get("GOTO", "10000000"))


def timed(command, n):
    out = []
    for _ in range(n):
        t = time.perf_counter()
        gdb.execute(command, to_string=True)
        out.append((time.perf_counter() - t) * 1000)
    return out


gdb.execute("target remote " + os.environ["TARGET"], to_string=True)
steps = timed("stepi", 2000)
print("stepi: median %.3f ms, 90th percentile %.3f ms over %d" %
      (statistics.median(steps), statistics.quantiles(steps, n=10)[8], len(steps)))
gdb.execute("monitor goto %d" % goto, to_string=True)
gdb.execute("maintenance flush register-cache", to_string=True)
back = timed("reverse-stepi", runs)
print("reverse-stepi at instruction %d: median %.2f ms, worst %.2f ms over %d" %
      (goto, statistics.median(back), max(back), len(back)))
gdb.execute("kill", to_string=True)
