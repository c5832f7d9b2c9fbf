#!/usr/bin/env bash
# Plays damaged movies through the real plug-in, headless, and checks that nothing crashes or
# hangs:
#
#   scripts/damaged-movies.sh [--build DIR] [--jobs N] [COUNT]     (default: build, 2 jobs, 2000)
#
# A few good movies are made with vyxsample, vyxframes and tavpack, then damaged COUNT times with
# a fixed seed (truncated, bytes flipped, chunk headers or lengths overwritten, spans of random
# garbage, or several of these). Each is run with `vyxplay --headless --record ... --until 3000`
# and some embed parameters; every run must end within 20 s with exit status 0 or 1, without a
# signal and without a sanitizer report (use --build with an ASan build folder). The movies that
# fail are kept in out/damaged-BUILD/failures/ with a note of their command. The last line is a
# summary; exit status 1 when a run failed.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
jobs=2
count=2000
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build=$2; shift 2 ;;
        --jobs) jobs=$2; shift 2 ;;
        -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
        *) count=$1; shift ;;
    esac
done
bin=$build/bin
# Under a sanitizer build: leaks count as reports, except the known ones of system libraries.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/platform/lsan.supp:print_suppressions=0}
for program in vyxplay vyxsample vyxframes tavpack npvyxrun.so; do
    [ -e "$bin/$program" ] || { echo "missing $bin/$program: build it first" >&2; exit 2; }
done

out=out/damaged-$(basename "$build")
rm -rf "$out"
mkdir -p "$out/good" "$out/failures"

# --- Good movies ---------------------------------------------------------------------------------
"$bin/vyxsample" -o "$out/good/sample_96x64.vyx" --width 96 --height 64 --frames 8 >/dev/null
"$bin/vyxsample" -o "$out/good/sample_320x256.vyx" --width 320 --height 256 --frames 3 >/dev/null
"$bin/vyxframes" -o "$out/frames" --width 160 --height 128 --frames 12 >/dev/null
# At the source rate of the display, every frame is stored: I frames among the K frames.
"$bin/tavpack" -q -o "$out/good/tavpack_160x128.vyx" --width 160 --height 128 --source-fps 5 \
    "$out/frames" >/dev/null 2>&1 || { echo "tavpack failed" >&2; exit 2; }
"$bin/tavpack" -q -o "$out/good/tavpack_96x64_k.vyx" --width 96 --height 64 --source-fps 5 \
    --no-iframes "$out/frames" >/dev/null 2>&1 || { echo "tavpack failed" >&2; exit 2; }

# --- Damage and play -----------------------------------------------------------------------------
exec python3 - "$bin" "$out" "$count" "$jobs" <<'PYTHON'
import concurrent.futures, os, random, re, shutil, struct, subprocess, sys, tempfile

bin_dir, out, count, jobs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
good_dir = os.path.join(out, "good")
goods = [open(os.path.join(good_dir, n), "rb").read() for n in sorted(os.listdir(good_dir))]
PARAMETERS = ["", "repeat", "fps=30 skipframes", "nolpf snr=0", "datarate=0", "fps=0",
              "waitdata=500", "fps=-1000"]
SANITIZER = re.compile(r"ERROR: (Address|Leak|Thread)Sanitizer|runtime error:|SUMMARY: \w+Sanitizer")

def chunk_offsets(movie):
    """Offsets of the chunk headers of a current-layout movie (as far as they hold)."""
    at, found = 782, []
    while at + 4 <= len(movie):
        found.append(at)
        at += 4 + (struct.unpack_from("<I", movie, at)[0] & 0xFFFFFF)
    return found

def damage(rng, movie):
    movie = bytearray(movie)
    for _ in range(rng.choice([1, 1, 1, 2, 3])):
        kind = rng.randrange(5)
        if kind == 0 and len(movie) > 1:  # truncation
            del movie[rng.randrange(len(movie)):]
        elif kind == 1 and movie:  # flipped bytes
            for _ in range(rng.randint(1, 20)):
                movie[rng.randrange(len(movie))] ^= 1 << rng.randrange(8) if rng.random() < 0.5 \
                    else rng.randrange(1, 256)
        elif kind == 2:  # a chunk header overwritten: tag, length or both
            offsets = chunk_offsets(movie)
            if not offsets:
                continue
            at = rng.choice(offsets)
            tag, length = movie[at + 3], struct.unpack_from("<I", movie, at)[0] & 0xFFFFFF
            what = rng.randrange(3)
            if what != 1:
                tag = rng.choice([0x00, 0x01, 0x02, 0x06, 0x07, 0x08, 0x80, 0x81, 0x82, 0x83, 0x84,
                                  0xFF, rng.randrange(256)])
            if what != 0:
                length = rng.choice([0, 1, 3, length - 1, length + 1, 99999, 100000, 0xFFFFFF,
                                     rng.randrange(1 << 24)])
            struct.pack_into("<I", movie, at, (tag << 24) | (length & 0xFFFFFF))
        elif kind == 3:  # the header's size or frame count
            if len(movie) >= 14:
                struct.pack_into("<I", movie, rng.choice([2, 6, 10]),
                                 rng.choice([0, 1, 8, 33, 641, 0x7FFFFFFF, 0xFFFFFFFF,
                                             rng.randrange(1 << 32)]))
        else:  # random garbage over a span, or appended
            n = rng.randint(1, 4000)
            garbage = bytes(rng.randrange(256) for _ in range(n))
            at = rng.randrange(len(movie) + 1)
            movie[at:at + (n if rng.random() < 0.7 else 0)] = garbage
    return bytes(movie)

rng = random.Random(20261215)
cases = []
for i in range(count):
    movie = damage(rng, rng.choice(goods))
    options = rng.choice(["", "", "--rate 20000", "--click 500 --click 900", "--resize 300:200x100"])
    cases.append((i, movie, options, rng.choice(PARAMETERS)))

work = tempfile.mkdtemp(prefix="vyx_damaged_")

def play(case):
    i, movie, options, parameters = case
    path = os.path.join(work, "movie_%05d.vyx" % i)
    record = os.path.join(work, "record_%05d" % i)
    with open(path, "wb") as f:
        f.write(movie)
    command = [os.path.join(bin_dir, "vyxplay"), "--headless", "--record", record, "--until",
               "3000"] + options.split() + [path] + parameters.split()
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=20)
        output = done.stdout.decode("utf-8", "replace")
        if done.returncode < 0:
            problem = "signal %d" % -done.returncode
        elif done.returncode not in (0, 1):
            problem = "exit status %d" % done.returncode
        elif SANITIZER.search(output):
            problem = "sanitizer report"
        else:
            problem = None
        status = done.returncode
    except subprocess.TimeoutExpired as e:
        output = (e.stdout or b"").decode("utf-8", "replace")
        problem, status = "hang (over 20 s)", None
    if problem:
        kept = os.path.join(out, "failures", "movie_%05d.vyx" % i)
        shutil.copyfile(path, kept)
        with open(kept + ".txt", "w") as f:
            f.write("%s\n%s\n\n%s" % (problem, " ".join(command), output[-20000:]))
    os.remove(path)
    shutil.rmtree(record, ignore_errors=True)
    return i, status, problem

statuses, problems = {}, []
with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
    for i, status, problem in pool.map(play, cases):
        statuses[status] = statuses.get(status, 0) + 1
        if problem:
            problems.append((i, problem))
            print("movie %05d: %s" % (i, problem), flush=True)
shutil.rmtree(work, ignore_errors=True)

print("damaged movies: %d runs, %d exit 0, %d exit 1, %d failures%s" % (
    count, statuses.get(0, 0), statuses.get(1, 0), len(problems),
    " (kept in %s/failures)" % out if problems else ""))
sys.exit(1 if problems else 0)
PYTHON
