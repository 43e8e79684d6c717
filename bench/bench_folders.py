#!/usr/bin/env python3
"""The picture folders both benchmarks run over, made once and kept.

    bench/bench_folders.py N [N...]
    bench/bench_folders.py album:N [album:N...]
    bench/bench_folders.py albums:N [albums:N...]

makes /tmp/gallery-bench-UID/N (or /tmp/gallery-bench-UID/album-N, or
/tmp/gallery-bench-UID/albums-N) for each N that is not there yet and
prints each folder on a line of its own. bench/run imports
prepare_folder() and prepare_album_folder(); bench/bench_gallery.cpp runs
this file, so the layout is written down here alone and either benchmark
reuses what the other made.

A folder holds gallery.ini and pics/ with N empty files named like a
camera's pictures (.jpg, .JPG and .gif mixed), every other one with a file
in pics/thumbnails. An album folder holds the same N pictures (and
thumbnails) one level down, in the album pics/holiday/, beside a small
album and a page of pictures of the picture folder's own (no thumbnails).
A many-albums folder holds N albums in pics/, each a page of pictures,
half of them with a thumbnail, and list templates of the album tags.

Every picture has a modification time of its own (see picture_time_ns),
so that a list in time order has something to order: the files are
written in name order within a few clock ticks, and their own times would
put the list in nearly the order of the names.

The marker file `complete`, written last, tells a finished folder from one
that a killed run left half made: making 150,000 files takes longer than
measuring them, so a finished folder is never made again. The marker
`times` says that the pictures have their times; a folder made before the
times were set gets them on its next use.
"""

import math
import os
import shutil
import sys

FOLDERS = f"/tmp/gallery-bench-{os.getuid()}"
SUFFIXES = (".jpg", ".JPG", ".gif")
IMAGES_PAGE = 20  # bench/bench_gallery.h's kImagesPage counts pages with it
PICS_ROW = 4

# The album of an album folder that holds the N pictures, and what lies
# beside it: a small album, and pictures in the picture folder itself.
ALBUM = "holiday"
SMALL_ALBUM = "family"
SMALL_ALBUM_PICTURES = 12
TOP_PICTURES = IMAGES_PAGE

# The pictures' modification times: spread over three years from
# 2021-01-01, in an order that has nothing to do with the names or with
# the order the folder hands out its entries, as pictures copied from
# several cameras and edited since would have. One picture in ten has the
# time of the one before it to the nanosecond (a burst written in one
# clock tick), so that equal times, which the names then order, occur too.
TIME_START_NS = 1_609_459_200 * 10**9
TIME_SPAN_NS = 3 * 365 * 86_400 * 10**9
TIME_SHUFFLE = 7919  # a prime: i * TIME_SHUFFLE mod N visits every slot once


def _touch(path):
    os.close(os.open(path, os.O_WRONLY | os.O_CREAT, 0o644))


def picture_name(i):
    return f"IMG_{i:06d}{SUFFIXES[i % 3]}"


def picture_time_ns(i, pictures):
    """The modification time of picture i of `pictures`, in nanoseconds."""
    if i % 10 == 1:
        i -= 1
    shuffle = TIME_SHUFFLE
    while math.gcd(shuffle, pictures) != 1:
        shuffle += 2
    slot = (i * shuffle) % pictures
    return TIME_START_NS + slot * (TIME_SPAN_NS // pictures)


def _make_pictures(pics, pictures):
    """`pictures` empty pictures in `pics`, half of them with a thumbnail."""
    os.makedirs(os.path.join(pics, "thumbnails"))
    for i in range(pictures):
        name = picture_name(i)
        _touch(os.path.join(pics, name))
        if i % 2 == 0:
            _touch(os.path.join(pics, "thumbnails", name))


def _set_times(pics, pictures):
    for i in range(pictures):
        time_ns = picture_time_ns(i, pictures)
        os.utime(os.path.join(pics, picture_name(i)), ns=(time_ns, time_ns))


def _write_settings(root, pics):
    with open(os.path.join(root, "gallery.ini"), "w") as f:
        f.write(f"PicFilePath={pics}\nPicURLPath=/pics\n"
                f"ImagesPage={IMAGES_PAGE}\nPicsRow={PICS_ROW}\n"
                "SmallX=160\nSmallY=120\n")


def _prepare(root, make, timed):
    """Makes the folder `root` with make() unless it is finished, then gives
    the folders of `timed` ((folder, pictures) pairs) their times unless
    that was done; readable by the web server's user when lighttpd drops
    root."""
    marker = os.path.join(root, "complete")
    if not os.path.exists(marker):
        print("making", root, "...", file=sys.stderr, flush=True)
        shutil.rmtree(root, ignore_errors=True)
        make()
        _touch(marker)
    times = os.path.join(root, "times")
    if not os.path.exists(times):
        print("setting the pictures' times in", root, "...", file=sys.stderr,
              flush=True)
        for pics, pictures in timed:
            _set_times(pics, pictures)
        _touch(times)
    for folder in [FOLDERS, root] + [pics for pics, _ in timed]:
        os.chmod(folder, 0o755)


def prepare_folder(pictures):
    """/tmp/gallery-bench-UID/N/pics with N empty pictures, half of them
    with a thumbnail; made once, finished when the marker file exists."""
    root = os.path.join(FOLDERS, str(pictures))
    pics = os.path.join(root, "pics")

    def make():
        _make_pictures(pics, pictures)
        _write_settings(root, pics)

    _prepare(root, make, [(pics, pictures)])
    return pics


def prepare_album_folder(pictures):
    """/tmp/gallery-bench-UID/album-N/pics, a picture folder whose album
    pics/holiday holds the N pictures of prepare_folder(N), by the same
    names and times, half of them with a thumbnail in the album's
    thumbnails/; beside it the album pics/family and a page of pictures.
    Returns the picture folder and the album's name."""
    root = os.path.join(FOLDERS, f"album-{pictures}")
    pics = os.path.join(root, "pics")
    timed = [(os.path.join(pics, ALBUM), pictures),
             (os.path.join(pics, SMALL_ALBUM), SMALL_ALBUM_PICTURES),
             (pics, TOP_PICTURES)]

    def make():
        for folder, count in timed[:2]:
            _make_pictures(folder, count)
        # The picture folder's own page of pictures, without thumbnails:
        # no timed page lists them.
        for i in range(TOP_PICTURES):
            _touch(os.path.join(pics, picture_name(i)))
        _write_settings(root, pics)

    _prepare(root, make, timed)
    return pics, ALBUM


# A many-albums folder: its albums' pictures, and the list template of its
# pages (the album tags, and the pictures of the shown album).
ALBUM_PICTURES = IMAGES_PAGE
ALBUMS_TEMPLATE = "<#albumpath>\n<#albums>\n<#pagebar>\n<#thumbnails>\n"


def album_name(i):
    return f"trip-{i:05d}"


def prepare_albums_folder(albums):
    """/tmp/gallery-bench-UID/albums-N/pics holding N albums of
    ALBUM_PICTURES pictures each (half with a thumbnail), each picture with
    a time of its own; gallery.ini with Albums=1, newest.ini the same with
    Order=newest (for a copy of the program named newest.cgi), and a list
    template of the album tags. Returns the picture folder."""
    root = os.path.join(FOLDERS, f"albums-{albums}")
    pics = os.path.join(root, "pics")
    timed = [(os.path.join(pics, album_name(i)), ALBUM_PICTURES)
             for i in range(albums)]

    def make():
        for folder, count in timed:
            _make_pictures(folder, count)
        _write_settings(root, pics)
        with open(os.path.join(root, "gallery.ini"), "a") as f:
            f.write("Albums=1\n")
        shutil.copy(os.path.join(root, "gallery.ini"),
                    os.path.join(root, "newest.ini"))
        with open(os.path.join(root, "newest.ini"), "a") as f:
            f.write("Order=newest\n")
        with open(os.path.join(root, "listtemplate.html"), "w") as f:
            f.write(ALBUMS_TEMPLATE)
        with open(os.path.join(root, "picturetemplate.html"), "w") as f:
            f.write("<#albumpath>\n<#picture>\n")

    _prepare(root, make, timed)
    return pics


def main(argv):
    def size(arg):
        arg = arg.split(":", 1)[1] if arg.startswith(("album:", "albums:")) else arg
        return int(arg) if arg.isdigit() else None

    if len(argv) < 2 or any(size(a) is None for a in argv[1:]):
        print(f"usage: {argv[0]} [album:|albums:]N [[album:|albums:]N...]",
              file=sys.stderr)
        return 2
    for arg in argv[1:]:
        if arg.startswith("album:"):
            pics, _ = prepare_album_folder(size(arg))
        elif arg.startswith("albums:"):
            pics = prepare_albums_folder(size(arg))
        else:
            pics = prepare_folder(size(arg))
        print(os.path.dirname(pics))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
