"""python_bench.py SERVER STATUS_LOOP COUNT REPS: COUNT status round trips
through the Python binding against the same from C (STATUS_LOOP, a program
of its own), over one connection each to the same stand-in server, in REPS
interleaved repetitions after one warm-up of each; prints the medians per
round trip and their ratio."""
import statistics
import subprocess
import sys
import time

import kelvaron

TARGET = 1.5


def python_loop(server: str, count: int) -> float:
    with kelvaron.connect(server) as c:
        status = c.status
        start = time.perf_counter_ns()
        for _ in range(count):
            status("node03")
        return (time.perf_counter_ns() - start) / count


def c_loop(program: str, server: str, count: int) -> float:
    return float(subprocess.run([program, server, "node03", str(count)], check=True,
                                capture_output=True, text=True).stdout)


def main() -> None:
    server, program, count, reps = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    c_loop(program, server, max(count // 10, 1))
    python_loop(server, max(count // 10, 1))
    c_times, py_times = [], []
    for _ in range(reps):
        c_times.append(c_loop(program, server, count))
        py_times.append(python_loop(server, count))
    c_median, py_median = statistics.median(c_times), statistics.median(py_times)
    ratio = py_median / c_median
    print(f"Python binding: {count:,} status round trips, medians of {reps} interleaved repetitions\n")
    print(f"{'measure':<36}{'binding':>10}{'C':>10}{'ratio':>8}{'target':>8}    {'min ratio':>9}")
    print(f"{'status round trip vs C':<36}{py_median / 1000:>8.2f}us{c_median / 1000:>8.2f}us{ratio:>8.3f}"
          f"{TARGET:>8.2f} {'met' if ratio <= TARGET else 'MISSED':<6}{min(py_times) / min(c_times):>8.3f}")
    own = "  the binding's own cost per call"
    print(f"{own:<36}{(py_median - c_median) / 1000:>8.2f}us")
    spread = lambda xs: statistics.pstdev(xs) / statistics.mean(xs) * 100
    print(f"\nspread (cv) of the repetitions: binding {spread(py_times):.1f}%, C {spread(c_times):.1f}%")


if __name__ == "__main__":
    main()
