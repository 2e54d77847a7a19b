#!/usr/bin/env python3
"""Generates a realistic product for the whole-process benchmarks.

make-product.py OUT [--files N] [--mib M] [--random PCT] [--largest MIB] [--seed S]

Writes OUT/product/ (the files, in nested folders), OUT/setup/ (the demo's
setup folder with an Install.xml that installs every product file below
$DEST) and OUT/product.tar (the same tree as an uncompressed tar, for the
reference commands). Defaults: 2,021 files, 100 MiB, 30 % incompressible
bytes, the largest file 20 MiB.
"""
import argparse
import os
import random
import shutil
import tarfile
from xml.sax.saxutils import escape

WORDS = (b"player skin codec plugin stream buffer volume track album artist playlist equalizer "
         b"spectrum visual render frame sample channel stereo format decoder encoder library "
         b"interface window button slider label config setting value default option").split()


def compressible(rng, size):
    """Text-like bytes: words, numbers and lines, compressing about 4:1 at level 4."""
    out = bytearray()
    while len(out) < size:
        line = b" ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 12)))
        out += line + b" = %d\n" % rng.randint(0, 99999)
    return bytes(out[:size])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--files", type=int, default=2021)
    ap.add_argument("--mib", type=float, default=100)
    ap.add_argument("--random", type=float, default=30)
    ap.add_argument("--largest", type=float, default=20)
    ap.add_argument("--seed", type=int, default=16)
    ap.add_argument("--setup", default=os.path.join(os.path.dirname(__file__), "..", "..", "resources", "setup"))
    a = ap.parse_args()
    rng = random.Random(a.seed)

    total = int(a.mib * 1024 * 1024)
    largest = int(a.largest * 1024 * 1024)
    # Sizes: one largest file, a few large ones, many small ones (log-uniform),
    # scaled so that they add up to the total.
    rest = [int(2 ** rng.uniform(8, 20)) for _ in range(a.files - 1)]
    scale = (total - largest) / sum(rest)
    sizes = [largest] + [max(1, int(s * scale)) for s in rest]
    sizes[1] += total - sum(sizes)
    random_budget = int(total * a.random / 100)

    product = os.path.join(a.out, "product")
    setup = os.path.join(a.out, "setup")
    shutil.rmtree(a.out, ignore_errors=True)
    os.makedirs(product)
    shutil.copytree(a.setup, setup)
    # Folders: three levels, a few dozen folders in all.
    folders = [""] + ["Data%02d" % i for i in range(8)]
    folders += ["Data%02d/Sub%02d" % (i, j) for i in range(8) for j in range(4)]
    folders += ["Data%02d/Sub%02d/Leaf%d" % (i, j, k) for i in range(8) for j in range(4) for k in range(2)]
    names = []
    # Incompressible bytes: the largest file is part random, then other files
    # in whole until the budget is spent.
    for i, size in enumerate(sizes):
        folder = folders[i % len(folders)] if i else "Media"
        name = (folder + "/" if folder else "") + "file%04d.%s" % (i, rng.choice(["dat", "ini", "txt", "bin"]))
        if random_budget > 0 and (i == 0 or rng.random() < 0.3):
            r = min(size if i else size // 2, random_budget)
        else:
            r = 0
        random_budget -= r
        data = os.urandom(r) if r else b""
        data += compressible(rng, size - r)
        path = os.path.join(product, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        names.append(name)

    lines = ['      <File name="$DEST/%s">%s</File>' % (escape(n), escape(n)) for n in names]
    with open(os.path.join(setup, "Install.xml"), encoding="utf-8") as f:
        xml = f.read()
    start = xml.index("<Components>") + len("<Components>")
    end = xml.index("</Components>")
    xml = xml[:start] + "\n" + "\n".join(lines) + "\n    " + xml[end:]
    # No actions or shortcuts that point at files this product lacks.
    start, end = xml.index("<Actions>"), xml.index("</Shortcuts>") + len("</Shortcuts>")
    xml = xml[:start] + "<Actions/>\n    <Shortcuts/>" + xml[end:]
    with open(os.path.join(setup, "Install.xml"), "w", encoding="utf-8") as f:
        f.write(xml)
    with tarfile.open(os.path.join(a.out, "product.tar"), "w", format=tarfile.GNU_FORMAT) as t:
        t.add(product, arcname=".")
    print("%d files, %d bytes, %d incompressible" % (len(sizes), sum(sizes), int(total * a.random / 100) - random_budget))


if __name__ == "__main__":
    main()
