"""Photo-like pictures, drawn with the vips command (Debian libvips-tools):
what bench/run-pictures times the picture program on and what the demo's
albums show.

A phone's photo is large (4000x3000), grainy (so its JPEG weighs about
what a phone's does, 3 MB, rather than the few hundred kilobytes of a
smooth picture) and often stored on its side, with an EXIF orientation
that says how to turn it upright. These draw such pictures from noise, or
from a small picture enlarged, so that both keep to one recipe.

From a shell (the demo):

    python3 scripts/lib/photos.py [--base PICTURE] [--turned] PATH WIDTH HEIGHT SEED

draws PATH (its suffix names the format: .jpg, .jpeg, .png or .heic),
WIDTH by HEIGHT as it is seen; --base enlarges PICTURE into it rather
than drawing colour from noise; --turned stores a JPEG a quarter turn to
the left, WIDTH and HEIGHT swapped, with the EXIF orientation 6, so that
only a reader that follows EXIF shows it upright. Exit status 1 when vips
cannot write that format.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile


def exif_turned(jpeg, orientation):
    """`jpeg` with an EXIF block giving its orientation, right after its
    start: what a phone held upright writes."""
    tiff = (b"MM\x00\x2a" + struct.pack(">I", 8) + struct.pack(">H", 1) +
            struct.pack(">HHIHH", 0x0112, 3, 1, orientation, 0) + struct.pack(">I", 0))
    body = b"Exif\x00\x00" + tiff
    return jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body + jpeg[2:]


def _vips(*words):
    subprocess.run(["vips", *words], check=True)


def draw(path, width, height, seed, base=None, turned=False):
    """A photo-like picture at `path`, `width` by `height` as it is seen:
    smooth colour (from noise, or the picture `base` enlarged) with some
    grain, in the format `path`'s suffix names. With `turned`, a JPEG
    stored a quarter turn to the left with the EXIF orientation that turns
    it back. A `path` that is already there is kept. False when vips
    cannot write the format (a vips without a HEIC encoder)."""
    if os.path.exists(path):
        return True
    with tempfile.TemporaryDirectory() as scratch:
        big = os.path.join(scratch, "big.v")
        if base is None:
            bands = []
            for band in range(3):
                noise = os.path.join(scratch, f"{band}.v")
                _vips("gaussnoise", noise, str(width // 8), str(height // 8),
                      "--mean", str(100 + 20 * band + seed % 30), "--sigma", "50",
                      "--seed", str(seed * 3 + band))
                bands.append(noise)
            joined = os.path.join(scratch, "joined.v")
            _vips("bandjoin", " ".join(bands), joined)
            _vips("resize", joined, big, "8")
        else:
            # The base is drawn in the photo's proportions; resize scales
            # both sides by one factor.
            width_of = subprocess.run(["vipsheader", "-f", "width", base], check=True,
                                      capture_output=True, text=True).stdout
            _vips("resize", base, big, str(width / int(width_of)))
        grain = os.path.join(scratch, "grain.v")
        _vips("gaussnoise", grain, str(width), str(height), "--mean", "0",
              "--sigma", "6", "--seed", str(seed))
        summed = os.path.join(scratch, "sum.v")
        _vips("add", big, grain, summed)
        photo = os.path.join(scratch, "photo.v")
        _vips("cast", summed, photo, "uchar")
        if turned:
            stored = os.path.join(scratch, "stored.v")
            _vips("rot", photo, stored, "d270")
            photo = stored
        suffix = os.path.splitext(path)[1].lower()
        options = {".jpg": "[Q=90]", ".jpeg": "[Q=90]", ".png": "", ".heic": "[Q=50]"}[suffix]
        out = os.path.join(scratch, "out" + suffix)
        done = subprocess.run(["vips", "copy", photo, out + options],
                              stderr=subprocess.DEVNULL)
        if done.returncode != 0:
            return False
        if turned:
            with open(out, "rb") as f:
                data = exif_turned(f.read(), 6)
            with open(out, "wb") as f:
                f.write(data)
        shutil.move(out, path)
    return True


def main():
    parser = argparse.ArgumentParser(description="Draws a photo-like picture.")
    parser.add_argument("--base", help="a picture to enlarge rather than noise")
    parser.add_argument("--turned", action="store_true",
                        help="store it on its side, upright by EXIF orientation 6")
    parser.add_argument("path")
    parser.add_argument("width", type=int)
    parser.add_argument("height", type=int)
    parser.add_argument("seed", type=int)
    args = parser.parse_args()
    if args.turned and os.path.splitext(args.path)[1].lower() not in (".jpg", ".jpeg"):
        parser.error("--turned writes a JPEG's EXIF block: PATH must end in .jpg or .jpeg")
    sys.exit(0 if draw(args.path, args.width, args.height, args.seed, args.base,
                       args.turned) else 1)


if __name__ == "__main__":
    main()
