#!/usr/bin/env python3
"""kelvarro-cli as a script runs it: the built program from the program folder,
the real libraries, inputs written by other programs (ImageMagick, sox, ffmpeg,
Info-ZIP, bsdtar, Python's zipfile). One table per form:
    cli_end_to_end.py <program folder> <form>
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

BIN = os.path.abspath(sys.argv[1])
CLI = os.path.join(BIN, "kelvarro-cli")
FAILURES = []


def run(args, cwd, stdin=None, env=None):
    environment = dict(os.environ, LANG="C.UTF-8", LC_ALL="", LC_MESSAGES="")
    environment.update(env or {})
    # stderr is a pipe, never a terminal: no progress line may appear.
    done = subprocess.run([CLI] + args, cwd=cwd, input=stdin, capture_output=True,
                          env=environment, timeout=240)
    return done.returncode, done.stdout, done.stderr.decode("utf-8")


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL:", what)


def tree(root):
    found = {}
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            found[relative] = None if os.path.isdir(path) else open(path, "rb").read()
    return found


def tool(*args, cwd=None):
    subprocess.run(list(args), cwd=cwd, check=True, capture_output=True)


def usage_table(scratch, cases):
    """Usage errors: exit 1, one line naming the problem, nothing written."""
    for args, expected in cases:
        out = os.path.join(scratch, "usage-out")
        shutil.rmtree(out, ignore_errors=True)
        os.mkdir(out)
        before = tree(scratch)
        code, stdout, stderr = run(args, scratch)
        what = " ".join(args)
        check(code == 1, f"{what}: exit {code}, expected 1 ({stderr!r})")
        check(expected in stderr, f"{what}: {stderr!r} lacks {expected!r}")
        check(tree(scratch) == before, f"{what}: wrote something")


def lines(stderr):
    return [line for line in stderr.split("\n") if line]


# ---------------------------------------------------------------- the forms

def form_common(s):
    code, stdout, _ = run(["--help"], s)
    text = stdout.decode()
    check(code == 0, "--help exits 0")
    for form in ["convert", "audio", "zip", "list", "unpack", "lock", "unlock", "tags", "info"]:
        check(f"kelvarro-cli {form}" in text, f"--help lacks {form}")
    code, stdout, _ = run(["--version"], s)
    check(code == 0 and re.fullmatch(rb"kelvarro-cli \d+\.\d+\S*\n", stdout), f"--version {stdout!r}")
    code, _, stderr = run(["resize"], s, env={"LANG": "ja_JP.UTF-8"})
    check(code == 1 and "不明なコマンドです: resize" in stderr, f"Japanese usage error {stderr!r}")
    code, _, stderr = run(["resize"], s, env={"LANG": "ja_JP.UTF-8", "LC_ALL": "C"})
    check(code == 1 and "unknown command: resize" in stderr, f"LC_ALL=C is English {stderr!r}")
    # Away from its libraries it names the missing one and writes nothing.
    lone = os.path.join(s, "lone")
    os.mkdir(lone)
    shutil.copy(CLI, lone)
    tool("convert", "-size", "4x4", "xc:red", "red.png", cwd=s)
    done = subprocess.run([os.path.join(lone, "kelvarro-cli"), "convert", "--to", "bmp", "-o", lone,
                           "red.png"], cwd=s, capture_output=True, text=True, timeout=60)
    check(done.returncode == 2 and "library missing: libimgctl.so" in done.stderr
          and sorted(os.listdir(lone)) == ["kelvarro-cli"], f"without libraries {done.stderr!r}")
    usage_table(s, [
        ([], "no command given"),
        (["zip", "--password-file", "pw", "-o", "usage-out/a.zip", "x"], "--password-file"),
    ])


def make_images(s):
    # Few colours, so even the 8-bit RLE form keeps every pixel.
    tool("convert", "-size", "40x30", "xc:red", "-fill", "blue", "-draw", "rectangle 0,0 19,14",
         "-fill", "lime", "-draw", "rectangle 20,15 39,29", "PNG24:blocks.png", cwd=s)
    tool("convert", "blocks.png", "blocks.gif", cwd=s)
    tool("convert", "blocks.png", "BMP3:blocks.bmp", cwd=s)
    tool("convert", "-size", "64x48", "gradient:yellow-navy", "-quality", "95", "grad.jpg", cwd=s)


def pixels_equal(a, b, cwd):
    done = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], cwd=cwd,
                          capture_output=True, text=True)
    return done.stderr.strip() == "0"


def psnr(a, b, cwd):
    done = subprocess.run(["compare", "-metric", "PSNR", a, b, "null:"], cwd=cwd,
                          capture_output=True, text=True)
    value = done.stderr.split()[0]
    return float("inf") if value == "inf" else float(value)


def form_convert(s):
    make_images(s)
    with open(os.path.join(s, "notes.png"), "w") as f:
        f.write("not an image\n")
    exact = [  # (args, input, output)
        (["--to", "png"], "blocks.gif", "blocks.png"),
        (["--to", "png", "--interlace"], "blocks.bmp", "blocks.png"),
        (["--to", "bmp"], "blocks.png", "blocks.bmp"),
        (["--to", "bmp-rle"], "blocks.png", "blocks.bmp"),
    ]
    for args, source, output in exact:
        out = os.path.join(s, "out")
        shutil.rmtree(out, ignore_errors=True)
        os.mkdir(out)
        code, _, stderr = run(["convert"] + args + ["-o", "out", source], s)
        what = f"convert {args} {source}"
        check(code == 0 and lines(stderr) == [f"ok: {source} -> out/{output}"], f"{what}: {code} {stderr!r}")
        check(pixels_equal(source, "out/" + output, s), f"{what}: pixels differ")
        check(set(os.listdir(out)) == {output}, f"{what}: left {os.listdir(out)}")
    out = os.path.join(s, "out")
    shutil.rmtree(out)
    os.mkdir(out)
    code, _, stderr = run(["convert", "--to", "jpeg", "--quality", "95", "--progressive", "-o", "out",
                           "grad.jpg"], s)
    check(code == 0 and psnr("grad.jpg", "out/grad.jpg", s) > 30, f"jpeg round trip {stderr!r}")
    check(b"\xff\xc2" in open(os.path.join(out, "grad.jpg"), "rb").read(), "--progressive is not progressive")

    # Failures are per input; the others are done, nothing partial stays.
    shutil.rmtree(out)
    os.mkdir(out)
    with open(os.path.join(out, "grad.png"), "wb") as f:
        f.write(b"earlier")
    weird = "line\nbreak.png"
    shutil.copy(os.path.join(s, "blocks.png"), os.path.join(s, weird))
    code, _, stderr = run(["convert", "--to", "png", "-o", "out", "blocks.gif", "notes.png",
                           "missing.png", "grad.jpg", "blocks.bmp", weird], s)
    got = lines(stderr)
    check(code == 2, f"mixed batch exits {code}")
    check(got[0] == "ok: blocks.gif -> out/blocks.png", f"mixed batch {got}")
    check(got[1] == "error: notes.png: not an image this program reads", f"mixed batch {got}")
    check(got[2] == "error: missing.png: no such file", f"mixed batch {got}")
    check(got[3].startswith("error: grad.jpg: output exists"), f"mixed batch {got}")
    check(got[4].startswith("error: blocks.bmp: same output as blocks.gif"), f"mixed batch {got}")
    check(got[5] == "ok: line\\x0Abreak.png -> out/line\\x0Abreak.png", f"escaped name {got}")
    check(len(got) == 6, f"one line per input {got}")
    check(open(os.path.join(out, "grad.png"), "rb").read() == b"earlier", "an existing output was replaced")
    check(set(os.listdir(out)) == {"blocks.png", "grad.png", weird}, f"left {os.listdir(out)}")
    # A name that is not UTF-8 cannot be handed to the libraries unchanged.
    undecodable = "bad\udcff.gif"
    shutil.copy(os.path.join(s, "blocks.gif"), os.path.join(s, undecodable))
    code, _, stderr = run(["convert", "--to", "png", "-o", "out", undecodable], s)
    check(code == 2 and "not valid UTF-8" in stderr, f"undecodable name {stderr!r}")
    code, _, stderr = run(["convert", "--to", "png", "--force", "-o", "out", "grad.jpg"], s)
    check(code == 0 and pixels_equal("grad.jpg", "out/grad.png", s), f"--force {stderr!r}")

    usage_table(s, [
        (["convert", "--to", "webp", "-o", "usage-out", "blocks.png"], "--to webp is not available yet"),
        (["convert", "--to", "avif", "-o", "usage-out", "blocks.png"], "--to avif"),
        (["convert", "--to", "png", "--lossless", "-o", "usage-out", "blocks.png"], "--lossless"),
        (["convert", "--to", "jpeg", "--quality", "0", "-o", "usage-out", "blocks.png"], "--quality"),
        (["convert", "--to", "png", "blocks.png"], "needs -o"),
        (["convert", "--to", "png", "-o", "no-such-dir", "blocks.png"], "output folder does not exist"),
    ])


def form_audio(s):
    tool("sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "tone.wav", "synth", "1.5", "sine", "440", cwd=s)
    tool("ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=d=1", "-ac", "1", "-ar", "22050",
         "-c:a", "pcm_s16le", "mono.wav", cwd=s)
    with open(os.path.join(s, "broken.wav"), "wb") as f:
        f.write(b"RIFF\x10\x00\x00\x00WAVEjunkjunk")
    os.mkdir(os.path.join(s, "out"))
    code, _, stderr = run(["audio", "--to", "wma", "--bitrate", "64", "-o", "out", "tone.wav",
                           "broken.wav", "mono.wav"], s)
    got = lines(stderr)
    check(code == 2, f"audio batch exits {code} {stderr!r}")
    check(got[0] == "ok: tone.wav -> out/tone.wma" and got[2] == "ok: mono.wav -> out/mono.wma", f"{got}")
    check(got[1].startswith("error: broken.wav: encoding failed"), f"{got}")
    check(sorted(os.listdir(os.path.join(s, "out"))) == ["mono.wma", "tone.wma"], "a partial file stayed")
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,bit_rate:format=duration",
                            "-of", "json", "out/tone.wma"], cwd=s, capture_output=True, text=True)
    facts = json.loads(probe.stdout)
    stream = facts["streams"][0]
    check(stream["codec_name"] == "wmav2", f"codec {stream}")
    check(abs(int(stream["bit_rate"]) - 64000) < 8000, f"--bitrate 64 gave {stream['bit_rate']}")
    check(abs(float(facts["format"]["duration"]) - 1.5) < 0.2, f"duration {facts['format']}")
    code, _, stderr = run(["audio", "--to", "wma", "-o", "out", "tone.wav"], s)
    check(code == 2 and "output exists" in stderr, f"existing wma {stderr!r}")
    shutil.copy(os.path.join(s, "tone.wav"), os.path.join(s, "tone.flac"))
    usage_table(s, [
        (["audio", "--to", "mp3", "-o", "usage-out", "tone.wav"], "--to mp3 is not available yet"),
        (["audio", "--to", "wma", "--bitrate", "100", "-o", "usage-out", "tone.wav"], "32, 48, 64"),
        (["audio", "--to", "wma", "-o", "usage-out", "tone.wav", "tone.flac"], "other than WAV"),
    ])


def make_tree(s):
    os.makedirs(os.path.join(s, "写真/空"))
    with open(os.path.join(s, "写真/日本語.txt"), "w") as f:
        f.write("こんにちは\n")
    with open(os.path.join(s, "写真/big.bin"), "wb") as f:
        f.write(os.urandom(300000))
    with open(os.path.join(s, "single.txt"), "w") as f:
        f.write("one file\n")


def form_zip(s):
    make_tree(s)
    os.mkdir(os.path.join(s, "out"))
    code, _, stderr = run(["zip", "-o", "out/a.zip", "写真", "missing", "single.txt"], s)
    check(code == 2, f"zip with a missing input exits {code}")
    check(lines(stderr) == ["ok: 写真 -> out/a.zip", "error: missing: no such file",
                            "ok: single.txt -> out/a.zip"], f"zip lines {stderr!r}")
    tool("unzip", "-t", "out/a.zip", cwd=s)
    listing = subprocess.run(["unzip", "-Z1", "out/a.zip"], cwd=s, capture_output=True, text=True).stdout
    check(set(listing.split("\n")) - {""} == {"写真/", "写真/空/", "写真/日本語.txt", "写真/big.bin", "single.txt"},
          f"archived names {listing!r}")
    os.mkdir(os.path.join(s, "check"))
    tool("unzip", "-q", "../out/a.zip", cwd=os.path.join(s, "check"))
    check(tree(os.path.join(s, "check", "写真")) == tree(os.path.join(s, "写真")), "unzip gives another tree")
    before = open(os.path.join(s, "out/a.zip"), "rb").read()
    code, _, stderr = run(["zip", "-o", "out/a.zip", "single.txt"], s)
    check(code == 2 and "output exists" in stderr, f"existing archive {stderr!r}")
    check(open(os.path.join(s, "out/a.zip"), "rb").read() == before, "existing archive changed")
    code, _, _ = run(["zip", "--force", "-o", "out/a.zip", "single.txt"], s)
    check(code == 0 and zipfile.ZipFile(os.path.join(s, "out/a.zip")).namelist() == ["single.txt"], "--force")
    check(sorted(os.listdir(os.path.join(s, "out"))) == ["a.zip"], "zip left files beside the archive")
    check(not os.path.exists(os.path.join(BIN, "Com.lst")), "a list file beside the program")
    # An archive written inside the folder it archives holds that folder only.
    code, _, _ = run(["zip", "-o", "写真/self.zip", "写真"], s)
    names = zipfile.ZipFile(os.path.join(s, "写真/self.zip")).namelist()
    check(code == 0 and set(names) == {"写真/", "写真/空/", "写真/日本語.txt", "写真/big.bin"},
          f"archive inside its own folder holds {names}")
    usage_table(s, [
        (["zip", "-o", "nowhere/a.zip", "single.txt"], "output folder does not exist"),
        (["zip", "--password-file", "-", "-o", "usage-out/a.zip", "single.txt"], "not available yet"),
    ])


def form_list(s):
    make_tree(s)
    tool("zip", "-q", "-r", "infozip.zip", "写真", "single.txt", cwd=s)
    tool("bsdtar", "--format", "zip", "-cf", "bsdtar.zip", "写真", "single.txt", cwd=s)
    expected = {("0", "写真/"), ("0", "写真/空/"), (str(len("こんにちは\n".encode())), "写真/日本語.txt"),
                ("300000", "写真/big.bin"), ("9", "single.txt")}
    for archive in ["infozip.zip", "bsdtar.zip"]:
        code, stdout, stderr = run(["list", archive], s)
        rows = [line.split("\t") for line in stdout.decode().split("\n") if line]
        check(code == 0 and lines(stderr) == [f"ok: {archive} -> -"], f"{archive}: {code} {stderr!r}")
        check(all(re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d", row[1]) for row in rows), f"{archive} times {rows}")
        check({(row[0], row[2]) for row in rows} == expected, f"{archive}: {rows}")
    with zipfile.ZipFile(os.path.join(s, "odd.zip"), "w") as z:
        z.writestr("two\nlines\x1b[2J.txt", b"x")
    code, stdout, _ = run(["list", "odd.zip"], s)
    check(code == 0 and stdout.decode().count("\n") == 1 and "\\x0A" in stdout.decode()
          and "\x1b" not in stdout.decode(), f"names escaped {stdout!r}")
    with open(os.path.join(s, "junk.zip"), "wb") as f:
        f.write(b"PK\x05\x06" + b"\xff" * 100)
    code, stdout, stderr = run(["list", "junk.zip"], s)
    check(code == 2 and stdout == b"" and stderr.startswith("error: junk.zip: cannot list"), f"junk {stderr!r}")
    usage_table(s, [(["list", "infozip.zip", "bsdtar.zip"], "exactly one input")])


def form_unpack(s):
    make_tree(s)
    tool("zip", "-q", "-r", "infozip.zip", "写真", "single.txt", cwd=s)
    code, _, stderr = run(["unpack", "-o", "new/dir", "infozip.zip"], s)
    check(code == 0 and lines(stderr) == ["ok: infozip.zip -> new/dir"], f"unpack {stderr!r}")
    check(tree(os.path.join(s, "new/dir/写真")) == tree(os.path.join(s, "写真")), "unpacked tree differs")
    with open(os.path.join(s, "new/dir/single.txt"), "w") as f:
        f.write("mine\n")
    code, _, stderr = run(["unpack", "-o", "new/dir", "infozip.zip"], s)
    check(code == 2 and open(os.path.join(s, "new/dir/single.txt")).read() == "mine\n",
          f"unpack replaced a file without --force {stderr!r}")
    code, _, _ = run(["unpack", "--force", "-o", "new/dir", "infozip.zip"], s)
    check(code == 0 and open(os.path.join(s, "new/dir/single.txt")).read() == "one file\n", "--force")
    with zipfile.ZipFile(os.path.join(s, "evil.zip"), "w") as z:
        z.writestr("ok.txt", b"fine")
        z.writestr("../escaped.txt", b"bad")
    code, _, stderr = run(["unpack", "-o", "safe", "evil.zip"], s)
    check(code == 2 and "unpacking failed" in stderr, f"evil archive {stderr!r}")
    check(not os.path.exists(os.path.join(s, "escaped.txt")) and not os.listdir(os.path.join(s, "safe")),
          "evil archive wrote something")
    quoted = 'say "hi"'
    os.mkdir(os.path.join(s, quoted))
    code, _, stderr = run(["unpack", "-o", quoted, "infozip.zip"], s)
    check(code == 2 and "cannot carry" in stderr and not os.listdir(os.path.join(s, quoted)),
          f"quote in the destination {stderr!r}")


def has_symbol(library, name):
    symbols = subprocess.run(["readelf", "--dyn-syms", "-W", library], capture_output=True, text=True).stdout
    return re.search(r"\s" + name + r"$", symbols, re.M) is not None


def form_lock(s):
    with open(os.path.join(s, "plain.bin"), "wb") as f:
        f.write(os.urandom(50000))
    with open(os.path.join(s, "pw"), "w") as f:
        f.write("correct horse\nnot this line\n")
    with open(os.path.join(s, "wrong"), "w") as f:
        f.write("incorrect\n")
    open(os.path.join(s, "empty"), "w").close()
    os.mkdir(os.path.join(s, "out"))
    code, _, stderr = run(["lock", "--password-file", "pw", "-o", "out/plain.locked", "plain.bin"], s)
    locked = os.path.join(s, "out/plain.locked")
    check(code == 0 and lines(stderr) == ["ok: plain.bin -> out/plain.locked"], f"lock {stderr!r}")
    check(open(locked, "rb").read(4) == b"\x7fELF" and os.access(locked, os.X_OK), "not a self-opening program")
    before = open(locked, "rb").read()
    code, _, stderr = run(["lock", "--password-file", "pw", "-o", "out/plain.locked", "plain.bin"], s)
    check(code == 2 and "output exists" in stderr and open(locked, "rb").read() == before, "lock replaced")
    code, _, _ = run(["lock", "--password-file", "-", "--force", "-o", "out/plain.locked", "plain.bin"], s,
                     stdin=b"correct horse\n")
    check(code == 0 and open(locked, "rb").read() != before, "--force with the password on stdin")
    check(sorted(os.listdir(os.path.join(s, "out"))) == ["plain.locked"], "lock left files")

    if has_symbol(os.path.join(BIN, "libZant.so"), "ZantUnlock"):
        code, _, stderr = run(["unlock", "--password-file", "wrong", "-o", "out/back.bin", "out/plain.locked"], s)
        check(code == 2 and not os.path.exists(os.path.join(s, "out/back.bin")), f"wrong password {stderr!r}")
        code, _, stderr = run(["unlock", "--password-file", "pw", "-o", "out/back.bin", "out/plain.locked"], s)
        check(code == 0 and open(os.path.join(s, "out/back.bin"), "rb").read() ==
              open(os.path.join(s, "plain.bin"), "rb").read(), f"unlock round trip {stderr!r}")
        code, _, stderr = run(["unlock", "--password-file", "pw", "-o", "out", "out/plain.locked"], s)
        check(code == 0 and open(os.path.join(s, "out/plain.bin"), "rb").read() ==
              open(os.path.join(s, "plain.bin"), "rb").read(), f"unlock into a folder {stderr!r}")
        check(sorted(os.listdir(os.path.join(s, "out"))) == ["back.bin", "plain.bin", "plain.locked"],
              "unlock left files")
    else:
        code, _, stderr = run(["unlock", "--password-file", "pw", "-o", "out/back.bin", "out/plain.locked"], s)
        check(code == 2 and "not available" in stderr, f"unlock without ZantUnlock {stderr!r}")
    usage_table(s, [
        (["lock", "--password-file", "empty", "-o", "usage-out/x", "plain.bin"], "password is empty"),
        (["lock", "--password-file", "missing", "-o", "usage-out/x", "plain.bin"], "cannot read the password file"),
        (["lock", "-o", "usage-out/x", "plain.bin"], "needs --password-file"),
        (["lock", "--password-file", "pw", "-o", "nowhere/x", "plain.bin"], "output folder does not exist"),
    ])


def form_tags(s):
    # ffmpeg writes the comment as a TXXX frame, which is no ID3 comment.
    title = '夜の歌 "quote" \\ tab\tend'
    tool("ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=d=3", "-ar", "44100", "-ac", "2", "-b:a", "128k",
         "-metadata", "title=" + title, "-metadata", "artist=Some \"Band\"", "-metadata", "album=Album",
         "-metadata", "date=2001", "-metadata", "comment=not ID3's", "-metadata", "genre=Jazz",
         "-id3v2_version", "3", "song.mp3", cwd=s)
    tool("sox", "-n", "-r", "22050", "-c", "1", "-b", "16", "plain.wav", "synth", "2", "sine", "300", cwd=s)
    with open(os.path.join(s, "text.mp3"), "w") as f:
        f.write("just text\n")
    code, stdout, stderr = run(["tags", "--json", "song.mp3"], s)
    check(code == 0 and lines(stderr) == ["ok: song.mp3 -> -"], f"tags {stderr!r}")
    facts = json.loads(stdout)
    check(list(facts) == ["title", "artist", "album", "year", "comment", "genre", "track", "seconds",
                          "sample_rate", "channels", "bitrate", "cover"], f"keys {list(facts)}")
    check(facts["title"] == title and facts["artist"] == 'Some "Band"' and facts["album"] == "Album"
          and facts["year"] == "2001" and facts["comment"] is None and facts["genre"] == "Jazz", f"{facts}")
    check(facts["seconds"] == 3 and facts["sample_rate"] == 44100 and facts["channels"] == 2
          and facts["cover"] is None, f"{facts}")
    code, stdout, _ = run(["tags", "--json", "plain.wav"], s)
    facts = json.loads(stdout)
    check(code == 0 and facts["title"] is None and facts["seconds"] == 2 and facts["channels"] == 1, f"{facts}")
    code, stdout, stderr = run(["tags", "--json", "text.mp3"], s)
    check(code == 2 and stdout == b"" and stderr.startswith("error: text.mp3:"), f"text file {stderr!r}")
    usage_table(s, [(["tags", "song.mp3"], "needs --json")])


def form_info(s):
    code, stdout, stderr = run(["info", "--json"], s)
    check(code == 0, f"info exits {code} {stderr!r}")
    facts = json.loads(stdout)
    check(list(facts) == ["vendor", "name", "signature", "family", "model", "stepping", "mmx", "serial",
                          "clock_mhz"], f"keys {list(facts)}")
    check(isinstance(facts["vendor"], str) and facts["vendor"] and isinstance(facts["mmx"], bool)
          and isinstance(facts["family"], int) and isinstance(facts["clock_mhz"], (int, float))
          and facts["clock_mhz"] > 0, f"{facts}")
    check(facts["signature"].split("・")[1:] == [str(facts["family"]), str(facts["model"]), str(facts["stepping"])],
          f"signature {facts}")


FORMS = {name[5:]: function for name, function in globals().items() if name.startswith("form_")}

if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as scratch:
        FORMS[sys.argv[2]](scratch)
        # Nothing staged may remain anywhere in the scratch folder.
        leftovers = [path for path in tree(scratch) if ".kelvarro-cli-" in path]
        check(not leftovers, f"staging folders left: {leftovers}")
    sys.exit(1 if FAILURES else 0)
