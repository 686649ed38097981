"""Concurrency loop: rounds of concurrent enable, disable and refresh on one
host. After each round the products client.yaml records and the repository
files in /etc/yum.repos.d must agree, no product an `enable` reported as
enabled may be missing, and none a `disable` removed may come back.

    QUARN_BIN=build/src/quarn tests/e2e/nsrun /usr/bin/python3 tests/stress/concurrency.py [-r 50] [--seed S]

/root/.quarn lives on the disk (bound over the namespace's tmpfs), as on a
real host. Each round starts from a logged-in host with two products enabled (W and Z)
and the lock file the earlier rounds left, then starts eight runs held at one
gate and released together: enable X twice, enable Y, disable Z twice, refresh
twice and enable W; two of them pause after each file they open, as runs on a
busy host are preempted at any point. Every run must succeed: a run that fails although nothing
was wrong with its host is a fault, like a lost record.
Prints the counts and every disagreement; exits 1 when a round disagreed.
"""

import argparse
import collections
import random
import sys

import stresslib as sl

LOCK_NAME = "client.yaml.lock"


def describe(label, ids):
    return f"{label}: {', '.join(sorted(ids))}" if ids else None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("-r", "--rounds", type=int, default=50)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--tmpfs", action="store_true",
                    help="keep /root/.quarn on the namespace's tmpfs instead of the disk")
    args = ap.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)

    host = sl.Host(real_disk=not args.tmpfs)
    counts = collections.Counter()
    reports = []
    try:
        host.login()
        base = sl.snapshot()
        for rnd in range(args.rounds):
            if rnd % 50 == 49:
                host.server.reset()
            x, y, z, w = rng.sample(sl.PRODUCTS, 4)
            sl.restore(base, keep=(LOCK_NAME,))
            host.run("enable", w, z)

            ops = [["enable", x], ["enable", x], ["enable", y], ["disable", z], ["disable", z],
                   ["refresh"], ["refresh"], ["enable", w]]
            rng.shuffle(ops)
            results = []
            slowed = set(rng.sample(range(len(ops)), 2))
            for op, p in zip(ops, host.start_together(ops, slowed)):
                _, err = p.communicate(timeout=300)
                results.append((" ".join(op), p.returncode, err.decode(errors="replace").strip()))
                counts["runs"] += 1
                counts["runs failed"] += p.returncode != 0

            recorded = sl.recorded_products()
            files = sl.products_with_files()
            expected = {w, x, y}
            failed = [f"{k} exited {rc}: {e.splitlines()[-1] if e else ''}" for k, rc, e in results if rc]
            faults = [f for f in (
                describe("recorded without a repository file", recorded - files),
                describe("repository file without a record", files - recorded),
                describe("enabled but not recorded (lost)", expected - recorded),
                describe("disabled but back", {z} & (recorded | files)),
            ) if f]
            counts["records lost"] += len(expected - recorded)
            if failed:
                faults.append("runs failed")
            if faults:
                counts["rounds disagreeing"] += 1
                reports.append(f"round {rnd} (enable {x}, enable {y}, disable {z}, enable {w} again): "
                               + "; ".join(faults) + (f" [{'; '.join(failed)}]" if failed else ""))
            else:
                counts["rounds agreeing"] += 1
    finally:
        host.close()

    print(f"concurrency loop: seed {seed}, {args.rounds} rounds of 8 runs started at once")
    for k in sorted(counts):
        print(f"  {k}: {counts[k]}")
    for r in reports:
        print("  DISAGREE " + r)
    return 1 if reports else 0


if __name__ == "__main__":
    sys.exit(main())
