#!/usr/bin/env bash
# Builds the .deb from the built tree, checks it with lintian, unpacks it into a throwaway root and
# uses what it installs: the programs, the desktop entry's action, the man pages, the completion.
set -euo pipefail
src=$1
build=$2
appid=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }
need() { command -v "$1" >/dev/null || fail "$1 is missing (scripts/install-deps.sh installs it)"; }
for t in cpack lintian dpkg-deb dpkg-shlibdeps man appstreamcli desktop-file-validate; do need "$t"; done
[ -f /usr/share/bash-completion/bash_completion ] || fail "bash-completion is missing"

# The package, made in a folder of its own so that a run leaves the build tree as it was.
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/out" >cpack.log 2>&1) ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$work"/out/tester-qlm_*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "no single tester-qlm_*.deb in $(ls "$work/out")"
deb=${debs[0]}
version=$(sed -n 's/^project(TesterQLM VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
case $(basename "$deb") in
    "tester-qlm_${version}_$(dpkg --print-architecture).deb") ;;
    *) fail "unexpected file name $(basename "$deb") for version $version" ;;
esac

# lintian: no error; a warning only if the README lists it as accepted.
lintian --allow-root --no-tag-display-limit "$deb" >"$work/lintian.txt" 2>&1 || true
if grep -E '^E: ' "$work/lintian.txt"; then fail "lintian reports errors"; fi
accepted=$(sed -n '/^Accepted lintian warnings:/,/^$/p' "$src/README.md" | grep -o '`[a-z0-9-]*`' | tr -d '`' || true)
while read -r tag; do
    [ -z "$tag" ] && continue
    grep -qx "$tag" <<<"$accepted" || fail "lintian warning $tag is not listed as accepted in the README"
done < <(sed -n 's/^W: [^ ]* [^ ]*: \([a-z0-9-]*\).*/\1/p' "$work/lintian.txt" | sort -u)

# Depends: computed libraries plus the plugins Qt loads at run time; no build dependency.
depends=$(dpkg-deb -f "$deb" Depends)
for d in libc6 libqt6core6 libqt6widgets6 libqt6serialport6 libqt6sql6-sqlite qt6-qpa-plugins; do
    grep -q "\b$d\b" <<<"$depends" || fail "Depends lacks $d: $depends"
done
if grep -qE -- '-dev\b|cmake|g\+\+' <<<"$depends"; then fail "Depends names a build dependency: $depends"; fi
[ -z "$(dpkg-deb -I "$deb" | grep -E ' (preinst|postinst|prerm|postrm)$' || true)" ] ||
    fail "the package has maintainer scripts"

root=$work/root
dpkg-deb -x "$deb" "$root"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
for f in usr/bin/qlmtester usr/bin/qlm-cli usr/bin/qlm-sim \
         "usr/lib/$multiarch/qlmtester/qlm-certificate.so" \
         usr/share/qlmtester/def/Lingue.csv usr/share/qlmtester/def/LingueQLM.csv \
         usr/share/qlmtester/def/Clienti.csv usr/share/qlmtester/def/DEF_01.d_i \
         usr/share/qlmtester/def/DEF_09.d_i usr/share/qlmtester/def/plans/M1-default.json \
         usr/share/qlmtester/def/plans/M8-example.json \
         usr/share/applications/qlmtester.desktop \
         usr/share/icons/hicolor/scalable/apps/qlmtester.svg \
         "usr/share/metainfo/$appid.metainfo.xml" \
         usr/share/man/man1/qlmtester.1.gz usr/share/man/man1/qlm-cli.1.gz usr/share/man/man1/qlm-sim.1.gz \
         usr/share/bash-completion/completions/qlm-cli \
         usr/share/doc/tester-qlm/copyright usr/share/doc/tester-qlm/changelog.gz; do
    [ -f "$root/$f" ] || fail "the package lacks /$f"
    # Every file the package holds is named in the README's install table.
    grep -qF "$(basename "$f" | sed "s/$appid/<id>/")" "$src/README.md" || fail "the README does not list $(basename "$f")"
done
desktop-file-validate "$root/usr/share/applications/qlmtester.desktop"
appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/$appid.metainfo.xml" >"$work/as.txt" 2>&1 ||
    { cat "$work/as.txt" >&2; fail "appstreamcli validate failed"; }

# The programs run from the unpacked root, with a home of their own.
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$HOME"
"$root/usr/bin/qlm-cli" --help >"$work/cli-help.txt"
"$root/usr/bin/qlm-sim" --help >"$work/sim-help.txt"
QT_QPA_PLATFORM=offscreen "$root/usr/bin/qlmtester" --help >"$work/qlmtester-help.txt"

# The desktop menu's "simulated device" action starts the program on its simulator.
exec_line=$(sed -n '/^\[Desktop Action Simulate\]/,/^\[/s/^Exec=//p' "$root/usr/share/applications/qlmtester.desktop")
[ "$exec_line" = "qlmtester --simulate" ] || fail "the Simulate action runs \"$exec_line\""
read -r -a cmd <<<"$exec_line"
QT_QPA_PLATFORM=offscreen QLM_STARTUP_PROBE=quit timeout 60 env PATH="$root/usr/bin:$PATH" "${cmd[@]}" \
    >"$work/start.txt" 2>&1 || { cat "$work/start.txt" >&2; fail "$exec_line did not start"; }
grep -q "first frame parsed" "$work/start.txt" || { cat "$work/start.txt" >&2; fail "$exec_line saw no device"; }
[ -d "$XDG_DATA_HOME/qlmtester" ] || fail "the per-user data folder was not made at the first run"

# Each man page renders, has the sections the programs' users look for, and names every option
# its program's --help names.
for prog in qlmtester qlm-cli qlm-sim; do
    page=$root/usr/share/man/man1/$prog.1.gz
    MANWIDTH=100 man --warnings=mac -l "$page" >"$work/$prog.man" 2>"$work/$prog.manwarn" ||
        fail "man -l $prog.1.gz failed"
    [ ! -s "$work/$prog.manwarn" ] || { cat "$work/$prog.manwarn" >&2; fail "man warns about $prog.1"; }
    for s in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
        grep -q "^$s" "$work/$prog.man" || fail "$prog.1 has no $s section"
    done
    help=$work/$prog-help.txt
    [ "$prog" = qlm-cli ] && help=$work/cli-help.txt
    [ "$prog" = qlm-sim ] && help=$work/sim-help.txt
    for opt in $(grep -o -- '--[a-z][a-z-]*' "$help" | sort -u); do
        grep -q -- "${opt//-/[-‐]}" "$work/$prog.man" || fail "$prog.1 does not name $opt"
    done
done
for v in QLM_SERVER QLM_SETTINGS_DIR QLM_TIMING_SCALE; do
    grep -q "$v" "$work/qlm-cli.man" || fail "qlm-cli.1 does not name $v"
done

# The completion loads without a word on stderr and completes commands, sub-commands, options
# and file names.
cat >"$work/complete.sh" <<'SH'
source /usr/share/bash-completion/bash_completion
source "$1"
PATH="$2:$PATH"
complete_words() {
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    COMPREPLY=(); _qlm_cli qlm-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf '%s\n' "${COMPREPLY[@]}"
}
echo "rec: $(complete_words qlm-cli rec | tr '\n' ' ')"
echo "records: $(complete_words qlm-cli records '' | tr '\n' ' ')"
echo "option: $(complete_words qlm-cli --ser | tr '\n' ' ')"
cd "$3"
echo "file: $(complete_words qlm-cli params write par | tr '\n' ' ')"
echo "db: $(complete_words qlm-cli notes list --db par | tr '\n' ' ')"
SH
mkdir -p "$work/files" && touch "$work/files/params.d_i"
bash "$work/complete.sh" "$root/usr/share/bash-completion/completions/qlm-cli" "$root/usr/bin" "$work/files" \
    >"$work/complete.txt" 2>"$work/complete.err" || { cat "$work/complete.err" >&2; fail "the completion script failed"; }
[ ! -s "$work/complete.err" ] || { cat "$work/complete.err" >&2; fail "the completion script wrote to stderr"; }
expect() { grep -qE "$1" "$work/complete.txt" || { cat "$work/complete.txt" >&2; fail "completion: $2"; }; }
expect '^rec: records $' "qlm-cli rec does not complete to records"
expect '^records: .*\blist\b.*\bshow\b' "qlm-cli records does not offer its sub-commands"
expect '^option: .*--serial\b' "qlm-cli --ser does not complete to --serial"
expect '^file: params.d_i $' "params write does not complete a file name"
expect '^db: params.d_i $' "--db does not complete a file name"
echo "package test: $(basename "$deb") checked"
