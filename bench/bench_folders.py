#!/usr/bin/env python3
"""The picture folders both benchmarks run over, made once and kept.

    bench/bench_folders.py N [N...]

makes /tmp/gallery-bench-UID/N for each N that is not there yet and prints
each folder on a line of its own. bench/run imports prepare_folder();
bench/bench_gallery.cpp runs this file, so the layout is written down here
alone and either benchmark reuses what the other made.

A folder holds gallery.ini and pics/ with N empty files named like a
camera's pictures (.jpg, .JPG and .gif mixed), every other one with a file
in pics/thumbnails. The marker file `complete`, written last, tells a
finished folder from one that a killed run left half made: making 150,000
files takes longer than measuring them, so a finished folder is never made
again.
"""

import os
import shutil
import sys

FOLDERS = f"/tmp/gallery-bench-{os.getuid()}"
SUFFIXES = (".jpg", ".JPG", ".gif")
IMAGES_PAGE = 20  # bench/bench_gallery.h's kImagesPage counts pages with it
PICS_ROW = 4


def _touch(path):
    os.close(os.open(path, os.O_WRONLY | os.O_CREAT, 0o644))


def prepare_folder(pictures):
    """/tmp/gallery-bench-UID/N/pics with N empty pictures, half of them
    with a thumbnail; made once, finished when the marker file exists."""
    root = os.path.join(FOLDERS, str(pictures))
    marker = os.path.join(root, "complete")
    if not os.path.exists(marker):
        print("making", root, "...", file=sys.stderr, flush=True)
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(os.path.join(root, "pics", "thumbnails"))
        with open(os.path.join(root, "gallery.ini"), "w") as f:
            f.write(f"PicFilePath={root}/pics\nPicURLPath=/pics\n"
                    f"ImagesPage={IMAGES_PAGE}\nPicsRow={PICS_ROW}\n"
                    "SmallX=160\nSmallY=120\n")
        for i in range(pictures):
            name = f"IMG_{i:06d}{SUFFIXES[i % 3]}"
            _touch(os.path.join(root, "pics", name))
            if i % 2 == 0:
                _touch(os.path.join(root, "pics", "thumbnails", name))
        _touch(marker)
    # Readable by the web server's user when lighttpd drops root.
    for folder in (FOLDERS, root, os.path.join(root, "pics")):
        os.chmod(folder, 0o755)
    return os.path.join(root, "pics")


def main(argv):
    if len(argv) < 2 or not all(a.isdigit() for a in argv[1:]):
        print(f"usage: {argv[0]} PICTURES [PICTURES...]", file=sys.stderr)
        return 2
    for pictures in argv[1:]:
        print(os.path.dirname(prepare_folder(int(pictures))))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
