# SPDX-License-Identifier: MIT
"""python_bench.py SERVER STATUS_LOOP COUNT REPS: the Python binding's costs.

- COUNT status round trips through the blocking binding against the same
  from C (STATUS_LOOP, a program of its own), over one connection each to the
  same stand-in server, in REPS interleaved repetitions after one warm-up of
  each: the medians per round trip and their ratio.
- The same round trips through kelvaron.aio against the blocking binding's,
  interleaved the same way.
- 100, then 1,000 connections of 100 status calls each through
  kelvaron.aio, against a stand-in (started here, in a process of its own)
  that answers every command 10 ms late: one after the other they would take
  100 s (1,000 s); the figure is the time taken against the 100 x 10 ms that
  one connection's calls need at the least (median of REPS runs, connecting
  not counted). The limit of open files is raised to its hard limit for the
  1,000 connections, here and in the stand-in.
"""
import asyncio
import resource
import statistics
import subprocess
import sys
import time

TARGETS = {"c": 1.5, "aio": 2.0, 100: 3.0, 1000: 2.0}
CALLS, LATE = 100, 0.010
CONNECTIONS = tuple(n for n in TARGETS if isinstance(n, int))


def python_loop(server: str, count: int) -> float:
    import kelvaron

    with kelvaron.connect(server) as c:
        status = c.status
        start = time.perf_counter_ns()
        for _ in range(count):
            status("node03")
        return (time.perf_counter_ns() - start) / count


def aio_loop(server: str, count: int) -> float:
    import kelvaron.aio

    async def loop() -> float:
        async with await kelvaron.aio.connect(server) as c:
            status = c.status
            start = time.perf_counter_ns()
            for _ in range(count):
                await status("node03")
            return (time.perf_counter_ns() - start) / count

    return asyncio.run(loop())


def c_loop(program: str, server: str, count: int) -> float:
    return float(subprocess.run([program, server, "node03", str(count)], check=True,
                                capture_output=True, text=True).stdout)


def many_connections(server: str, count: int) -> float:
    import kelvaron.aio

    async def calls(c: "kelvaron.aio.AsyncConnection") -> None:
        for _ in range(CALLS):
            await c.status("n1")

    async def run() -> float:
        connections = [await kelvaron.aio.connect(server) for _ in range(count)]
        start = time.perf_counter()
        await asyncio.gather(*(calls(c) for c in connections))
        elapsed = time.perf_counter() - start
        for c in connections:
            await c.close()
        return elapsed

    return asyncio.run(run())


async def late_server() -> None:
    """The stand-in of the many-connections case: prints its port, then
    answers every command LATE seconds late, each connection on its own."""
    prompt = b"kelvaron> "

    async def serve(reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
        writer.write(b"101 late stand-in\r\n" + prompt)
        try:
            while command := (await reader.readuntil(b"\r\n"))[:-2]:
                await asyncio.sleep(LATE)
                if command == b"exprange":
                    writer.write(b"101 exprange on\r\n" + prompt)
                elif command == b"quit":
                    writer.write(b"104 goodbye\r\n" + prompt)
                    break
                else:
                    writer.write(b"303 n1: on\r\n103 query complete\r\n" + prompt)
        except (asyncio.IncompleteReadError, ConnectionError):
            pass
        writer.close()

    server = await asyncio.start_server(serve, "127.0.0.1", 0, backlog=max(CONNECTIONS) * 2)
    print(server.sockets[0].getsockname()[1], flush=True)
    await server.serve_forever()


def row(name: str, measured: float, reference: float, target: float, least: float, unit: str = "us") -> str:
    ratio = measured / reference
    scale = 1000 if unit == "us" else 1
    return (f"{name:<36}{measured / scale:>8.2f}{unit}{reference / scale:>8.2f}{unit}{ratio:>8.3f}"
            f"{target:>8.2f} {'met' if ratio <= target else 'MISSED':<6}{least:>8.3f}")


def open_files_raised() -> None:
    """The soft limit of open files at the hard one: 1,000 connections need
    more than the usual 1,024 descriptors with the stand-in's."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard == resource.RLIM_INFINITY or soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def main() -> None:
    open_files_raised()
    if sys.argv[1:] == ["--late-server"]:
        asyncio.run(late_server())
        return
    server, program, count, reps = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    warm = max(count // 10, 1)
    c_loop(program, server, warm)
    python_loop(server, warm)
    aio_loop(server, warm)
    c_times, py_times, aio_times = [], [], []
    for _ in range(reps):
        c_times.append(c_loop(program, server, count))
        py_times.append(python_loop(server, count))
        aio_times.append(aio_loop(server, count))

    late = subprocess.Popen([sys.executable, __file__, "--late-server"], stdout=subprocess.PIPE, text=True)
    try:
        late_address = f"127.0.0.1:{late.stdout.readline().strip()}"
        many_times = {n: [many_connections(late_address, n) for _ in range(reps)] for n in CONNECTIONS}
    finally:
        late.terminate()
        late.wait()

    c_median, py_median, aio_median = (statistics.median(t) for t in (c_times, py_times, aio_times))
    print(f"Python binding: {count:,} status round trips, medians of {reps} interleaved repetitions;\n"
          f"{' and '.join(f'{n:,}' for n in CONNECTIONS)} connections x {CALLS} calls answered "
          f"{LATE * 1000:.0f} ms late, median of {reps} runs\n")
    print(f"{'measure':<36}{'measured':>10}{'reference':>10}{'ratio':>8}{'target':>8}    {'min ratio':>9}")
    print(row("status round trip vs C", py_median, c_median, TARGETS["c"], min(py_times) / min(c_times)))
    own = "  the binding's own cost per call"
    print(f"{own:<36}{(py_median - c_median) / 1000:>8.2f}us")
    print(row("aio status round trip vs blocking", aio_median, py_median, TARGETS["aio"],
              min(aio_times) / min(py_times)))
    for n, times in many_times.items():
        print(row(f"{n:,} x {CALLS} late calls vs {CALLS} x {LATE * 1000:.0f} ms", statistics.median(times),
                  CALLS * LATE, TARGETS[n], min(times) / (CALLS * LATE), unit="s "))
    spread = lambda xs: statistics.pstdev(xs) / statistics.mean(xs) * 100
    print(f"\nspread (cv) of the repetitions: binding {spread(py_times):.1f}%, C {spread(c_times):.1f}%, "
          f"aio {spread(aio_times):.1f}%, "
          + ", ".join(f"{n:,} connections {spread(times):.1f}%" for n, times in many_times.items()))


if __name__ == "__main__":
    main()
