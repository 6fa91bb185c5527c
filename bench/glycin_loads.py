"""The timed loads of bench/glycin-loader-benchmark, inside the Debian 13 system.

Usage: glycin_loads.py WORK_DIR ROUNDS LOADER_PATH
  WORK_DIR holds large.trn, large.png (trnconv's PNG of it) and small.trn.
"""
import os
import statistics
import sys
import time

import gi

gi.require_version("Gly", "1")
gi.require_version("Gio", "2.0")
from gi.repository import Gio, Gly  # noqa: E402

work, rounds, loader_path = sys.argv[1], int(sys.argv[2]), sys.argv[3]


def load(name):
    """Seconds from Gly.Loader to the frame's bytes, and the image and frame, still held."""
    start = time.perf_counter()
    image = Gly.Loader.new(Gio.File.new_for_path(os.path.join(work, name))).load()
    frame = image.next_frame()
    frame.get_buf_bytes()
    return time.perf_counter() - start, image, frame


def ancestors(pid):
    while pid > 1:
        with open(f"/proc/{pid}/stat") as stat:
            pid = int(stat.read().rsplit(")", 1)[1].split()[1])
        yield pid


def loader_peak_kb():
    """The peak resident size of this process's loader, while glycin still holds its image."""
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                if cmdline.read().split(b"\0")[0] != loader_path.encode():
                    continue
            if os.getpid() not in ancestors(int(entry)):
                continue
            with open(f"/proc/{entry}/status") as status:
                return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
        except (FileNotFoundError, ProcessLookupError, StopIteration):
            continue
    return None


def spread(values):
    return f"{min(values):.3f} to {max(values):.3f}"


def megabytes(size):
    return f"{size / 1048576:.1f} MB" if size is not None else "not found"


# glycin reads its configs once: a first load of each, untimed.
load("large.trn")
load("large.png")
trn, png = [], []
for k in range(1, rounds + 1):
    trn.append(load("large.trn")[0])
    png.append(load("large.png")[0])
    print(f"round {k}: loader {trn[-1]:.3f} s, PNG {png[-1]:.3f} s, ratio {trn[-1] / png[-1]:.2f}")
print(f"median of {rounds} rounds: loader {statistics.median(trn):.3f} s ({spread(trn)}), "
      f"PNG {statistics.median(png):.3f} s ({spread(png)}); ratio of the medians "
      f"{statistics.median(trn) / statistics.median(png):.2f}, median of the rounds' ratios "
      f"{statistics.median(t / p for t, p in zip(trn, png)):.2f} (target 0.7 at most)")

_, image, frame = load("large.trn")
large = loader_peak_kb()
width, height = frame.get_width(), frame.get_height()
del image, frame
_, image, frame = load("small.trn")
small = loader_peak_kb()
del image, frame
file_size = os.path.getsize(os.path.join(work, "large.trn"))
blocks = (width + 3) // 4 * 4 * height + 256 + 1068  # the pixel block with its slack, the info block
rgb = width * height * 3
print(f"loader peak resident size: {megabytes(large and large * 1024)} "
      f"(for the 256 x 192 sample: {megabytes(small and small * 1024)}); the file {megabytes(file_size)} "
      f"+ the decoder's blocks {megabytes(blocks)} + one RGB frame {megabytes(rgb)} = "
      f"{megabytes(file_size + blocks + rgb)}; the frame lies in the memfd, which the loader writes, not maps")
