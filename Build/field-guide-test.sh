#!/usr/bin/env bash
# Runs every command of a release's field guide (its README.md) as shown,
# from the unpacked zip in a temporary folder, with a bare environment and
# nothing of the sources in reach. Each fenced block of the guide says how:
#
#   ```sh                 run in the release folder, the blocks one after the
#                         other in the same folder; each must exit with 0
#   ```sh board           needs a board and root: run on the virtual board,
#                         "sudo ./pellwick-linux" standing for "./pellwick-sim --",
#                         with the sample files as the images it names
#   ```sh jobs            run when this pellwick-sim has --jobs, else skipped
#   ```bat                Windows console: its pellwick-sim.exe lines run under
#                         wine64 when PELLWICK_WINE names it (WINEPREFIX set up)
#   ```LANG skip REASON   not run here, for REASON
#   ```powershell         not run here: no PowerShell on this machine
#   ```text               output, not a command
#
# This machine runs no 32-bit x86 program natively: ./pellwick-linux runs
# under qemu-i386-static. Usage: Build/field-guide-test.sh RELEASE.zip
set -euo pipefail
zip=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
started=$(date +%s)

work=$(mktemp -d "${TMPDIR:-/tmp}/pellwick-guide.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/home"
(cd "$work" && unzip -q "$zip")
folder=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'pellwick-*')

python3 - "$folder" "$work/home" <<'EOF'
import os, re, subprocess, sys

folder, home = sys.argv[1], sys.argv[2]
env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": home, "LC_ALL": "C.UTF-8", "TERM": "dumb"}
wine = os.environ.get("PELLWICK_WINE", "")
if wine:
    env.update(WINEPREFIX=os.environ["WINEPREFIX"], WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")

guide = open(os.path.join(folder, "README.md"), encoding="utf-8").read()
blocks = re.findall(r"^```(\S+)([^\n]*)\n(.*?)^```$", guide, re.M | re.S)
passed = failed = skipped = 0

# A command line for bash, or a list of arguments run as they are (a Windows
# console's line, whose backslashes are no escapes).
def run(label, command, timeout=120):
    global passed, failed
    argv = ["bash", "-o", "pipefail", "-c", command] if isinstance(command, str) else command
    try:
        r = subprocess.run(argv, cwd=folder, env=env, capture_output=True, text=True, timeout=timeout)
        ok, detail = r.returncode == 0, f"exit {r.returncode}\n{r.stdout[-1500:]}{r.stderr[-1500:]}"
    except subprocess.TimeoutExpired:
        ok, detail = False, f"no end within {timeout} s"
    if ok:
        passed += 1
        print(f"ok: {label}")
    else:
        failed += 1
        print(f"FAILED: {label}: {detail}")

def skip(label, reason):
    global skipped
    skipped += 1
    print(f"skipped: {label}: {reason}")

def commands(body):
    return [line for line in body.splitlines() if line.strip()]

def shown(line):
    return line.split("#")[0].strip() if line.lstrip().startswith(("./", "sudo")) else line.strip()

has_jobs = "--jobs" in subprocess.run(["./pellwick-sim", "--help"], cwd=folder, env=env,
                                      capture_output=True, text=True, timeout=60).stdout
for language, tags, body in blocks:
    tags = tags.split()
    for line in commands(body):
        label = f"[{language}{' ' + tags[0] if tags else ''}] {shown(line)}"
        if language == "text":
            continue
        if tags and tags[0] == "skip":
            skip(label, " ".join(tags[1:]))
        elif language == "powershell":
            skip(label, "PowerShell runs on Windows; this machine has none")
        elif language == "bat":
            if not line.startswith("pellwick-sim.exe "):
                skip(label, "a Windows command")
            elif not wine:
                skip(label, "no wine here (PELLWICK_WINE unset)")
            else:
                run(label, [wine] + line.split())
        elif language != "sh":
            failed += 1
            print(f"FAILED: {label}: a block of unknown kind")
        elif tags == ["jobs"] and not has_jobs:
            skip(label, "this pellwick-sim has no --jobs")
        elif tags == ["board"]:
            # The images the board commands name, from the sample files.
            run(label, "cp -n examples/bios.bin new.bin && cp -n examples/logo.bmp logo.bmp && " +
                line.replace("sudo ./pellwick-linux", "./pellwick-sim --board field-board --"))
        elif tags in ([], ["jobs"]):
            run(label, line.replace("./pellwick-linux", "qemu-i386-static ./pellwick-linux"))
        else:
            failed += 1
            print(f"FAILED: {label}: unknown tags {tags}")

print(f"field guide: {passed} commands ran as shown, {skipped} skipped, {failed} failed")
sys.exit(1 if failed or not passed else 0)
EOF
echo "field guide test time: $(( $(date +%s) - started )) s"
