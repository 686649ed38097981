"""Kill loop: quarn is killed with SIGKILL at random moments of enable,
disable, login and refresh; after every kill client.yaml and each repository
file must parse and hold either its content from before the run or the
content the same run writes when it is not interrupted, never a torn or
empty file.

    QUARN_BIN=build/src/quarn tests/e2e/nsrun /usr/bin/python3 tests/stress/killloop.py [-n 1000] [--seed S]

Each iteration puts the host in its current state S0, runs the operation to
the end once to learn the new content (and how long the operation takes),
puts S0 back, runs it again and kills it after a random part of that time.
The killed run's state is where the next iteration starts. Prints the counts;
exits 1 when any file was torn, 0 otherwise.
"""

import argparse
import collections
import random
import signal
import sys
import time

import stresslib as sl


def choose_operation(rng, host):
    kind = rng.choice(("enable", "disable", "login", "refresh"))
    product = rng.choice(sl.PRODUCTS)
    if kind == "enable":
        return kind, ["enable", product]
    if kind == "disable":
        return kind, ["disable", product]
    if kind == "login":
        return kind, ["login", "-f", "-u", sl.ADMIN, "-t", sl.ADMIN_TOKEN, "--server", host.server.url]
    return kind, ["refresh"]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("-n", "--iterations", type=int, default=1000)
    ap.add_argument("--seed", type=int, default=None)
    args = ap.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)

    host = sl.Host()
    counts = collections.Counter()
    problems = []
    try:
        host.login()
        host.run("enable", "prod-a", "prod-b")
        state = sl.snapshot()
        for i in range(args.iterations):
            if i % 200 == 199:
                host.server.reset()  # keeps the service's request log small
            kind, argv = choose_operation(rng, host)

            # The content an uninterrupted run writes, and how long it takes.
            sl.restore(state)
            t0 = time.monotonic()
            host.run(*argv, check=False)
            took = time.monotonic() - t0
            new = sl.snapshot()

            sl.restore(state)
            proc = host.start(*argv)
            time.sleep(rng.uniform(0, took))
            killed = proc.poll() is None
            if killed:
                proc.send_signal(signal.SIGKILL)
            proc.communicate()
            counts[f"{kind} {'killed' if killed else 'finished'}"] += 1
            counts["temporary files left"] += len(sl.temp_files())

            after = sl.snapshot()
            for path in sorted(set(state) | set(new) | set(after)):
                got = after.get(path, (None, 0))[0]
                old = state.get(path, (None, 0))[0]
                want = new.get(path, (None, 0))[0]
                if got is not None:
                    counts["files checked"] += 1
                    why = sl.parse_problem(path, got)
                    if why:
                        problems.append(f"iteration {i} ({' '.join(argv[:2])}): {path}: {why}")
                        continue
                if got == old and got == want:
                    counts["files unchanged"] += 1
                elif got == old:
                    counts["files old"] += 1
                elif got == want:
                    counts["files new"] += 1
                else:
                    problems.append(f"iteration {i} ({' '.join(argv[:2])}): {path}: neither the old nor the new content")
            state = after
    finally:
        host.close()

    print(f"kill loop: seed {seed}, {args.iterations} iterations")
    for k in sorted(counts):
        print(f"  {k}: {counts[k]}")
    print(f"  torn or unparsable files: {len(problems)}")
    for p in problems[:20]:
        print("  " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
