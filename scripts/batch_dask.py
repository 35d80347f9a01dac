#!/usr/bin/python3
"""Converts a bag of files with qilconvert on a Dask cluster.

    batch_dask.py QILCONVERT [SCHEDULER]

With a scheduler address (tcp://host:8786) the conversions run on that
cluster; without one, on a local cluster of two worker processes. The script
makes 50 raw RGB images of different sizes and contents in a scratch folder
(standing in for shared storage), converts each to PNG on the workers, then
checks every output on the workers too: ImageMagick's convert must give back
exactly the input's pixels. It prints one line and exits 0 only when all 50
outputs are right.
"""
import os
import subprocess
import sys
import tempfile

import dask.bag as db
from dask.distributed import Client, LocalCluster

COUNT = 50


def make_input(folder, index):
    """A raw RGB image whose size and pixels depend on index."""
    width, height = 16 + index, 8 + (index * 7) % 23
    pixels = bytes((x * 3 + y * 5 + c * 70 + index * 11) % 256
                   for y in range(height) for x in range(width) for c in range(3))
    path = os.path.join(folder, "in-%03d.rgb" % index)
    with open(path, "wb") as f:
        f.write(pixels)
    return path, width, height


def convert(qilconvert, job):
    """Runs the converter on one file; returns the output path or the error."""
    path, width, height = job
    out = path[:-len(".rgb")] + ".png"
    run = subprocess.run([qilconvert, "--quiet", "--raw", "%dx%dx3" % (width, height), path, out],
                         capture_output=True, text=True)
    if run.returncode != 0:
        return (path, "qilconvert exit %d: %s" % (run.returncode, run.stderr.strip()))
    return (path, None)


def check(job, result):
    """The PNG's pixels, read back by ImageMagick, against the raw input."""
    path, width, height = job
    _, error = result
    if error:
        return error
    out = path[:-len(".rgb")] + ".png"
    back = subprocess.run(["/usr/bin/convert", out, "-depth", "8", "rgb:-"], capture_output=True)
    with open(path, "rb") as f:
        expected = f.read()
    if back.returncode != 0:
        return "%s: convert failed: %s" % (out, back.stderr.decode(errors="replace").strip())
    if back.stdout != expected:
        return "%s: pixels differ from the input" % out
    size = subprocess.run(["/usr/bin/identify", "-format", "%m %wx%h", out], capture_output=True, text=True)
    if size.stdout != "PNG %dx%d" % (width, height):
        return "%s: identify says %r" % (out, size.stdout)
    return None


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    qilconvert = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="batch-dask-") as folder:
        jobs = [make_input(folder, i) for i in range(COUNT)]
        if len(sys.argv) == 3:
            client = Client(sys.argv[2])
            cluster = None
        else:
            cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                   dashboard_address=None, local_directory=folder)
            client = Client(cluster)
        try:
            bag = db.from_sequence(jobs, npartitions=10)
            results = bag.map(lambda job: (job, convert(qilconvert, job)))
            errors = results.map(lambda pair: check(*pair)).compute()
            workers = len(client.scheduler_info()["workers"])
        finally:
            client.close()
            if cluster is not None:
                cluster.close()
    failed = [e for e in errors if e]
    for e in failed:
        print("batch_dask: " + e, file=sys.stderr)
    print("batch_dask: %d of %d files converted and checked on %d workers"
          % (COUNT - len(failed), COUNT, workers))
    sys.exit(1 if failed or len(errors) != COUNT else 0)


if __name__ == "__main__":
    main()
