#!/usr/bin/env python3
"""The benchmarks' product catalogues, indented as the service sends them.

As a program: catalogue.py DIR BIG_MIB writes DIR/big.json (about BIG_MIB MiB,
for the plain product path) and DIR/small.json (for ?type=public).
"""
import json
import sys


def catalogue(size):
    """Products whose indented list is about `size` bytes."""
    out, total, i = [], 2, 0
    while total < size:
        p = {"id": f"prod-{i:07d}", "name": f"Product {i} \u00e9dition <{i % 97}>"}
        if i % 5:
            p["tags"] = {"region": "eu", "tier": ("gold", "silver")[i % 2]}
        p["repositories"] = [f"repo-{i % 13}", "base", "extras"][: 1 + i % 3]
        out.append(p)
        text = json.dumps(p, indent=2)
        total += len(text) + 2 * text.count("\n") + 6  # nested one level deeper in the list
        i += 1
    return out


def main():
    folder, big_mib = sys.argv[1], int(sys.argv[2])
    for name, size in (("big", big_mib << 20), ("small", 6000)):
        with open(f"{folder}/{name}.json", "w") as f:
            f.write(json.dumps(catalogue(size), indent=2) + "\n")


if __name__ == "__main__":
    main()
