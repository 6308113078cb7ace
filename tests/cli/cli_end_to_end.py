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
        (["zip", "-o", "usage-out/a.zip", "x", "--password-file"], "option --password-file needs a value"),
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

    todays_formats(s)

    usage_table(s, [
        (["convert", "--to", "png", "--lossless", "-o", "usage-out", "blocks.png"],
         "--lossless does not apply to --to png"),
        (["convert", "--to", "avif", "--lossless", "-o", "usage-out", "blocks.png"],
         "--lossless does not apply to --to avif"),
        (["convert", "--to", "webp", "--progressive", "-o", "usage-out", "blocks.png"], "--progressive"),
        (["convert", "--to", "jpeg", "--quality", "0", "-o", "usage-out", "blocks.png"], "--quality"),
        (["convert", "--to", "png", "blocks.png"], "needs -o"),
        (["convert", "--to", "png", "-o", "no-such-dir", "blocks.png"], "output folder does not exist"),
    ])


def todays_formats(s):
    """HEIC, AVIF, WebP and TIFF in, written by their own tools; WebP and AVIF out, read back by theirs."""
    out = os.path.join(s, "out")
    # (tool command making the input from blocks.png, input, the reference decoder's command
    # writing ref.png, or None where the input keeps every pixel of blocks.png)
    made = [
        (["cwebp", "-quiet", "-lossless", "blocks.png", "-o", "cwebp.webp"], "cwebp.webp", None),
        (["avifenc", "-s", "10", "blocks.png", "avifenc.avif"], "avifenc.avif",
         ["avifdec", "-d", "8", "avifenc.avif", "ref.png"]),
        (["heif-enc", "-q", "90", "blocks.png", "-o", "heif-enc.heic"], "heif-enc.heic",
         ["heif-convert", "heif-enc.heic", "ref.png"]),
        (["convert", "blocks.png", "-compress", "LZW", "TIFF:magick.tif"], "magick.tif", None),
    ]
    for command, source, reference in made:
        tool(*command, cwd=s)
        shutil.rmtree(out, ignore_errors=True)
        os.mkdir(out)
        output = os.path.splitext(source)[0] + ".png"
        code, _, stderr = run(["convert", "--to", "png", "-o", "out", source], s)
        what = f"convert {source}"
        check(code == 0 and lines(stderr) == [f"ok: {source} -> out/{output}"], f"{what}: {code} {stderr!r}")
        if reference:
            tool(*reference, cwd=s)
        expected = "ref.png" if reference else "blocks.png"
        check(code == 0 and psnr(expected, "out/" + output, s) >= 40, f"{what}: pixels differ")

    # Saturated blocks lose most to 4:2:0 chroma (about 20 dB, as the peers' own files do);
    # a swapped or shifted channel falls far below.
    written = [  # (args, input, output, reference decoder, least PSNR)
        (["--to", "webp", "--lossless"], "blocks.png", "blocks.webp", ["dwebp", "-quiet"], float("inf")),
        (["--to", "webp", "--quality", "90"], "grad.jpg", "grad.webp", ["dwebp", "-quiet"], 30),
        (["--to", "webp"], "blocks.gif", "blocks.webp", ["dwebp", "-quiet"], 17),
        (["--to", "avif", "--quality", "90"], "grad.jpg", "grad.avif", ["avifdec"], 30),
        (["--to", "avif"], "blocks.bmp", "blocks.avif", ["avifdec"], 17),
    ]
    for args, source, output, decoder, least in written:
        shutil.rmtree(out, ignore_errors=True)
        os.mkdir(out)
        code, _, stderr = run(["convert"] + args + ["-o", "out", source], s)
        what = f"convert {args} {source}"
        check(code == 0 and lines(stderr) == [f"ok: {source} -> out/{output}"], f"{what}: {code} {stderr!r}")
        check(set(os.listdir(out)) == {output}, f"{what}: left {os.listdir(out)}")
        if code != 0:
            continue
        decoded = os.path.join(s, "decoded.png")
        command = decoder + ["out/" + output] + (["-o"] if decoder[0] == "dwebp" else []) + [decoded]
        tool(*command, cwd=s)
        check(psnr(source, decoded, s) >= least, f"{what}: {decoder[0]} reads other pixels")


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
    usage_table(s, [
        (["audio", "--to", "ogg", "-o", "usage-out", "tone.wav"], "bad value for --to: ogg"),
        (["audio", "--to", "wma", "--bitrate", "100", "-o", "usage-out", "tone.wav"], "32, 48, 64"),
        (["audio", "--to", "flac", "--bitrate", "128", "-o", "usage-out", "tone.wav"],
         "--bitrate does not apply to --to flac"),
        (["audio", "--to", "mp3", "--quality", "10", "-o", "usage-out", "tone.wav"], "0-9"),
    ])
    form_audio_transcoded(s)


def probe(path, cwd):
    done = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                           "format=duration:format_tags:stream=codec_name,codec_type,bit_rate:"
                           "stream_tags:stream_disposition=attached_pic", "-of", "json", path],
                          cwd=cwd, capture_output=True, text=True)
    facts = json.loads(done.stdout or "{}")
    streams = facts.get("streams", [])
    audio = next((st for st in streams if st.get("codec_type") == "audio"), {})
    tags = {k.lower(): v for k, v in audio.get("tags", {}).items()}
    tags.update({k.lower(): v for k, v in facts.get("format", {}).get("tags", {}).items()})
    return {"codec": audio.get("codec_name"),
            "duration": float(facts.get("format", {}).get("duration", -1)),
            "bit_rate": int(audio.get("bit_rate", 0)),  # the audio's alone, not the cover's
            "tags": tags,
            "cover": any(st.get("disposition", {}).get("attached_pic") == 1 for st in streams)}


def form_audio_transcoded(s):
    """Every input kind into every output kind, tags and cover kept."""
    work = os.path.join(s, "music")
    os.mkdir(work)
    tool("sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "sine.wav", "synth", "2", "sine", "330",
         cwd=work)
    tool("ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=s=32x32", "-frames:v", "1",
         "cover.jpg", cwd=work)
    title, artist = "朝の歌", "Café Müller"
    tool("flac", "-s", "-T", f"TITLE={title}", "-T", f"ARTIST={artist}", "--picture=cover.jpg",
         "-o", "in.flac", "sine.wav", cwd=work)
    tool("opusenc", "--quiet", "--title", title, "--artist", artist, "sine.wav", "in.opus", cwd=work)
    tool("oggenc", "--quiet", "-t", title, "-a", artist, "-o", "in.ogg", "sine.wav", cwd=work)
    tool("ffmpeg", "-v", "error", "-i", "sine.wav", "-i", "cover.jpg", "-map", "0", "-map", "1",
         "-c:v", "copy", "-disposition:v", "attached_pic", "-c:a", "aac", "-metadata",
         f"title={title}", "-metadata", f"artist={artist}", "in.m4a", cwd=work)
    tool("ffmpeg", "-v", "error", "-i", "sine.wav", "-c:a", "libmp3lame", "-metadata",
         f"title={title}", "-metadata", f"artist={artist}", "in.mp3", cwd=work)
    tool("ffmpeg", "-v", "error", "-i", "sine.wav", "-c:a", "wmav2", "-metadata",
         f"title={title}", "-metadata", f"artist={artist}", "in.wma", cwd=work)
    tool("ffmpeg", "-v", "error", "-i", "sine.wav", "-c:a", "pcm_s16be", "-write_id3v2", "1",
         "-metadata", f"title={title}", "-metadata", f"artist={artist}", "in.aiff", cwd=work)
    whole = open(os.path.join(work, "in.flac"), "rb").read()
    with open(os.path.join(work, "cut.flac"), "wb") as f:
        f.write(whole[:len(whole) // 2])
    # Distinct stems, so each input has an output of its own.
    for name in ["in.flac", "in.opus", "in.ogg", "in.m4a", "in.mp3", "in.wma", "in.aiff"]:
        extension = name[3:]
        os.rename(os.path.join(work, name), os.path.join(work, f"from_{extension}.{extension}"))
    inputs = ["from_flac", "from_opus", "from_ogg", "from_m4a", "from_mp3", "from_wma", "from_aiff"]
    files = [f"{stem}.{stem[5:]}" for stem in inputs]
    covered = {"from_flac", "from_m4a"}
    table = [
        (["--to", "mp3"], ".mp3", "mp3", None),
        (["--to", "mp3", "--bitrate", "320"], ".mp3", "mp3", 320000),
        (["--to", "aac", "--bitrate", "96"], ".m4a", "aac", 96000),
        (["--to", "opus"], ".opus", "opus", None),
        (["--to", "flac", "--quality", "8"], ".flac", "flac", None),
        ([], ".wma", "wmav2", None),
    ]
    for options, extension, codec, rate in table:
        out = os.path.join(work, "out")
        shutil.rmtree(out, ignore_errors=True)
        os.mkdir(out)
        what = " ".join(options) or "(no --to)"
        code, _, stderr = run(["audio"] + options + ["-o", "out"] + files[:3] + ["cut.flac"] + files[3:],
                              work)
        got = lines(stderr)
        check(code == 2, f"{what}: exit {code} {stderr!r}")
        expected = [f"ok: {name} -> out/{stem}{extension}" for name, stem in zip(files, inputs)]
        check([l for l in got if l.startswith("ok: ")] == expected, f"{what}: {got}")
        check(len(got) == len(files) + 1 and got[3].startswith("error: cut.flac: encoding failed: cut.flac"),
              f"{what}: the cut file's line {got}")
        check(sorted(os.listdir(out)) == sorted(stem + extension for stem in inputs),
              f"{what}: wrote {sorted(os.listdir(out))}")
        for stem in inputs:
            target = os.path.join("out", stem + extension)
            facts = probe(target, work)
            check(facts["codec"] == codec and abs(facts["duration"] - 2) < 0.2,
                  f"{what} {stem}: {facts['codec']} {facts['duration']}")
            check(facts["tags"].get("title") == title and facts["tags"].get("artist") == artist,
                  f"{what} {stem}: tags {facts['tags']}")
            check(facts["cover"] == (stem in covered), f"{what} {stem}: cover {facts['cover']}")
            if rate:
                check(abs(facts["bit_rate"] - rate) < rate * 0.1,
                      f"{what} {stem}: bit rate {facts['bit_rate']}")
            if codec == "flac" and stem in ("from_flac", "from_aiff"):
                pcm = [subprocess.run(["ffmpeg", "-v", "error", "-i", p, "-f", "s16le", "-"],
                                      cwd=work, capture_output=True).stdout
                       for p in ("sine.wav", target)]
                check(pcm[0] and pcm[0] == pcm[1], f"{what} {stem}: FLAC differs from the input PCM")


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
    # With a password every file is AES-256: 7-Zip reads it with that password only.
    with open(os.path.join(s, "pw"), "w") as f:
        f.write("pass ワード\nnot this line\n")
    open(os.path.join(s, "empty"), "w").close()
    code, _, stderr = run(["zip", "--password-file", "pw", "-o", "out/enc.zip", "写真", "single.txt"], s)
    check(code == 0 and lines(stderr) == ["ok: 写真 -> out/enc.zip", "ok: single.txt -> out/enc.zip"],
          f"zip with a password {stderr!r}")
    check("pass" not in stderr, "the password shown")
    wrong = subprocess.run(["7z", "t", "-bd", "-pnot it", "out/enc.zip"], cwd=s, capture_output=True)
    check(wrong.returncode != 0, "7z opened the archive with a wrong password")
    tool("env", "LC_ALL=C.UTF-8", "7z", "x", "-bd", "-ppass ワード", "-oseven", "out/enc.zip", cwd=s)
    check(tree(os.path.join(s, "seven", "写真")) == tree(os.path.join(s, "写真"))
          and open(os.path.join(s, "seven/single.txt")).read() == "one file\n", "7z reads another tree")
    usage_table(s, [
        (["zip", "-o", "nowhere/a.zip", "single.txt"], "output folder does not exist"),
        (["zip", "--password-file", "empty", "-o", "usage-out/a.zip", "single.txt"], "the password is empty"),
        (["zip", "--password-file", "nofile", "-o", "usage-out/a.zip", "single.txt"],
         "cannot read the password file: nofile"),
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
    # Other kinds list the same way, their names decoded (Shift-JIS in the LZH).
    tool("bsdtar", "-czf", "photos.tar.gz", "写真", "single.txt", cwd=s)
    tool("7z", "a", "-bd", "seven.7z", "写真", "single.txt", cwd=s)
    tool("env", "LC_ALL=C.UTF-8", "lha", "aqy", "OLD.LZH", "写真", "single.txt", cwd=s)
    for archive in ["photos.tar.gz", "seven.7z", "OLD.LZH"]:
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
    # An encrypted ZIP's directory is in the clear: it lists without a password.
    tool("zip", "-q", "-r", "-P", "secret", "encrypted.zip", "写真", "single.txt", cwd=s)
    code, stdout, stderr = run(["list", "encrypted.zip"], s)
    rows = [line.split("\t") for line in stdout.decode().split("\n") if line]
    check(code == 0 and {(row[0], row[2]) for row in rows} == expected, f"encrypted list {stderr!r} {rows}")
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
    check(not os.path.exists(os.path.join(s, "escaped.txt")) and not os.path.exists(os.path.join(s, "safe")),
          "evil archive wrote something")
    # Every other kind unpacks the same way, read by its content.
    made = [("photos.tar.xz", ["bsdtar", "-cJf", "photos.tar.xz", "写真"]),
            ("seven.7z", ["7z", "a", "-bd", "seven.7z", "写真"]),
            ("OLD.LZH", ["env", "LC_ALL=C.UTF-8", "lha", "aqy", "OLD.LZH", "写真"]),
            ("tarball.zip", ["bsdtar", "-czf", "tarball.zip", "写真"])]
    for archive, command in made:
        tool(*command, cwd=s)
        out = "kinds/" + archive
        code, _, stderr = run(["unpack", "-o", out, archive], s)
        check(code == 0 and lines(stderr) == [f"ok: {archive} -> {out}"], f"unpack {archive} {stderr!r}")
        check(tree(os.path.join(s, out, "写真")) == tree(os.path.join(s, "写真")), f"{archive}: tree differs")
    tool("python3", "-c", "import io, tarfile\n"
         "with tarfile.open('evil.tar.gz', 'w:gz') as t:\n"
         "    i = tarfile.TarInfo('../escaped-tar.txt'); i.size = 3\n"
         "    t.addfile(i, io.BytesIO(b'bad'))\n", cwd=s)
    code, _, stderr = run(["unpack", "-o", "safe-tar", "evil.tar.gz"], s)
    check(code == 2 and "unpacking failed" in stderr, f"evil tar {stderr!r}")
    check(not os.path.exists(os.path.join(s, "escaped-tar.txt"))
          and not os.path.exists(os.path.join(s, "safe-tar")), "evil tar wrote something")
    # Encrypted archives: a missing or wrong password writes nothing and says so.
    with open(os.path.join(s, "pw"), "w") as f:
        f.write("secret\n")
    with open(os.path.join(s, "wrong"), "w") as f:
        f.write("incorrect\n")
    tool("zip", "-q", "-r", "-P", "secret", "zipcrypto.zip", "写真", "single.txt", cwd=s)
    tool("7z", "a", "-bd", "-tzip", "-psecret", "-mem=AES256", "aes.zip", "写真", "single.txt", cwd=s)
    for archive in ["zipcrypto.zip", "aes.zip"]:
        out = "locked/" + archive
        code, _, stderr = run(["unpack", "-o", out, archive], s)
        check(code == 2 and "give its password with --password-file" in stderr, f"{archive} no password {stderr!r}")
        check(not os.path.exists(os.path.join(s, out)), f"{archive} without a password left a folder")
        code, _, stderr = run(["unpack", "--password-file", "wrong", "-o", out, archive], s)
        check(code == 2 and "unpacking failed: wrong password" in stderr, f"{archive} wrong password {stderr!r}")
        check(not os.path.exists(os.path.join(s, out)), f"{archive} with a wrong password left a folder")
        code, _, stderr = run(["unpack", "--password-file", "-", "-o", out, archive], s, stdin=b"secret\n")
        check(code == 0 and lines(stderr) == [f"ok: {archive} -> {out}"], f"{archive} password {stderr!r}")
        check(tree(os.path.join(s, out, "写真")) == tree(os.path.join(s, "写真")), f"{archive}: tree differs")
    code, _, stderr = run(["unpack", "--password-file", "-", "-o", "x", "aes.zip"], s, stdin=b"")
    check(code == 1 and "the password is empty" in stderr, f"empty password {stderr!r}")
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
    tags_of_other_formats(s)


def tags_of_other_formats(s):
    """FLAC, Opus, Ogg, M4A, WMA and AIFF written by their own tools, with a cover where they carry one."""
    tool("ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=d=2", "-ar", "48000", "-ac", "2", "src.wav", cwd=s)
    tool("ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=red:s=16x16", "-frames:v", "1", "art.jpg", cwd=s)
    tool("flac", "-s", "-T", "TITLE=夜の歌", "-T", "ARTIST=One", "-T", "ARTIST=Two", "-T", "DATE=2011",
         "src.wav", "-o", "$(touch pwned).flac", cwd=s)
    tool("metaflac", "--import-picture-from=art.jpg", "$(touch pwned).flac", cwd=s)
    tool("opusenc", "--quiet", "--title", "Opus 歌", "--picture", "art.jpg", "src.wav", "song.opus", cwd=s)
    tool("oggenc", "-Q", "-t", "Vorbis", "-G", "Jazz", "src.wav", "-o", "song.ogg", cwd=s)
    for name, codec in [("song.m4a", "aac"), ("lossless.m4a", "alac"), ("song.wma", "wmav2"),
                        ("song.aiff", "pcm_s16be")]:
        # AIFF carries its tags as an ID3 chunk, which ffmpeg writes on request.
        tool("ffmpeg", "-v", "error", "-i", "src.wav", "-c:a", codec, "-metadata", "title=T " + name,
             "-metadata", "artist=Someone", *(["-write_id3v2", "1"] if name.endswith(".aiff") else []),
             name, cwd=s)
    jpeg = {"mime_type": "image/jpeg", "bytes": os.path.getsize(os.path.join(s, "art.jpg"))}
    table = [
        ("$(touch pwned).flac", "夜の歌", "One; Two", "2011", None, jpeg),
        ("song.opus", "Opus 歌", None, None, None, jpeg),
        ("song.ogg", "Vorbis", None, None, "Jazz", None),
        ("song.m4a", "T song.m4a", "Someone", None, None, None),
        ("lossless.m4a", "T lossless.m4a", "Someone", None, None, None),
        ("song.wma", "T song.wma", "Someone", None, None, None),
        ("song.aiff", "T song.aiff", "Someone", None, None, None),
    ]
    for name, title, artist, year, genre, cover in table:
        code, stdout, stderr = run(["tags", "--json", name], s)
        check(code == 0 and lines(stderr) == [f"ok: {name} -> -"], f"tags {name}: {code} {stderr!r}")
        facts = json.loads(stdout or b"{}")
        check(facts.get("title") == title and facts.get("artist") == artist and facts.get("year") == year
              and facts.get("genre") == genre and facts.get("cover") == cover, f"{name}: {facts}")
        check(facts.get("seconds") == 2 and facts.get("sample_rate") == 48000 and facts.get("channels") == 2
              and (facts.get("bitrate") or 0) > 0, f"{name}: {facts}")
    check(not os.path.exists(os.path.join(s, "pwned")), "a file name ran as a command")
    data = open(os.path.join(s, "song.opus"), "rb").read()
    with open(os.path.join(s, "cut.opus"), "wb") as f:
        f.write(data[:60])
    code, stdout, stderr = run(["tags", "--json", "cut.opus"], s)
    check(code == 2 and stdout == b"" and stderr.startswith("error: cut.opus:"), f"truncated opus {stderr!r}")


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
