# Sourced by scripts/test and scripts/demo: the display for Wine's windows
# and the project's private Wine prefixes under build/ (never ~/.wine).
# Expects $build; messages start with $script_name.
script_name=${script_name:-$(basename "$0")}
# Windows keeps file names in UTF-16; Wine maps them to Linux names in the
# locale's charset. In C.UTF-8 every name maps (a fresh machine has no
# locale at all), and Wine's Windows code page is 1252, as on Western
# Windows.
export LC_ALL=C.UTF-8

# Xvfb picks a free display itself and writes its number once it accepts
# clients. open_xvfb NAME starts one and sets xvfb_display to its name
# (":N"); start_xvfb also makes it the display of whatever runs next.
started_xvfb=""
xvfb_display=""
open_xvfb() {
    local numberfile="$build/.xvfb-display-$1" pid
    : >"$numberfile"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$numberfile" 9>&- >/dev/null 2>&1 &
    pid=$!
    started_xvfb="$started_xvfb $pid"
    for _ in $(seq 100); do
        if grep -q '^[0-9][0-9]*$' "$numberfile"; then
            xvfb_display=":$(cat "$numberfile")"
            return 0
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "$script_name: Xvfb did not start" >&2
    exit 1
}

start_xvfb() {
    open_xvfb main
    export DISPLAY=$xvfb_display
}

stop_xvfb() {
    local pid
    for pid in $started_xvfb; do
        kill "$pid" 2>/dev/null || true
    done
}

# Wine 8 differs from Windows in a few places the installer relies on; the
# prefixes are mended to behave as Windows does:
# - 64-bit Windows has "ProgramW6432Dir" in both registry views, Wine 8
#   has it in neither.
# The test display has no window manager. Wine then waits up to two
# seconds for a manager's answer each time a managed window (a message
# box, say) is hidden; unmanaged top-level windows are placed by Wine
# itself, as Windows places them, and close at once.
# Wine links the user's Desktop, Documents, Downloads, Music, Pictures and
# Videos to the folders of $HOME: both prefixes would then put shortcuts in
# one folder, side by side, and leave them in the home of whoever runs the
# tests. Each prefix gets folders of its own instead.
# Wine's menu builder writes a launcher (".desktop") beside every
# shortcut made on the desktop, which no uninstall removes; it is kept out
# of every program of the prefix, not only those started with our
# environment.
# A prefix records the mend it has had, so that an older one is mended again.
mend_version=4
mend_prefix() {
    local prefix=$1 bits=$2
    own_user_folders "$prefix" || return 1
    in_prefix "$prefix" reg add 'HKCU\Software\Wine\DllOverrides' /v winemenubuilder.exe /t REG_SZ /d '' /f || return 1
    in_prefix "$prefix" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f || return 1
    if [ "$bits" = 64 ]; then
        for view in 32 64; do
            in_prefix "$prefix" reg add 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion' \
                /v ProgramW6432Dir /t REG_SZ /d 'C:\Program Files' /f /reg:$view || return 1
        done
    fi
}

# Replaces the links out of the prefix in each user's folder by empty folders.
own_user_folders() {
    local prefix=$1 folder
    for folder in "$prefix"/drive_c/users/*/*; do
        [ -L "$folder" ] || continue
        case "$(readlink -f "$folder")" in
            "$(readlink -f "$prefix")"/*) continue ;;
        esac
        rm "$folder" && mkdir "$folder" || return 1
    done
}

# Runs a Wine program in a prefix, logged beside it and bounded in time, so
# that a program that hangs fails the run instead of stalling it.
in_prefix() {
    local prefix=$1
    shift
    WINEPREFIX="$prefix" timeout 300 wine "$@" </dev/null >>"$prefix.log" 2>&1 9>&-
}

mend_prefix_or_fail() {
    local prefix=$1 bits=$2
    mend_prefix "$prefix" "$bits" && return 0
    echo "$script_name: could not mend the ${bits}-bit Wine prefix; see $prefix.log" >&2
    exit 1
}

# Waits, for a bounded time, for the prefix's processes to end, and stops
# whatever is still running then.
settle_prefix() {
    timeout "$2" env WINEPREFIX="$1" wineserver -w || WINEPREFIX="$1" wineserver -k || true
}

# make_prefix BITS [PREFIX]: creates and mends the prefix (default
# build/wine<BITS>) unless it is ready.
make_prefix() {
    local bits=$1 prefix=${2:-$build/wine$1}
    if [ -f "$prefix/.zelto-ready" ]; then
        [ "$(cat "$prefix/.zelto-ready")" = "$mend_version" ] && return 0
        mend_prefix_or_fail "$prefix" "$bits"
        settle_prefix "$prefix" 120
        echo "$mend_version" >"$prefix/.zelto-ready"
        return 0
    fi
    echo "$script_name: creating the ${bits}-bit Wine prefix $prefix"
    rm -rf "$prefix"
    WINEARCH=win$bits WINEPREFIX="$prefix" timeout 900 wineboot -i </dev/null >"$prefix.log" 2>&1 9>&- || true
    settle_prefix "$prefix" 300
    mend_prefix_or_fail "$prefix" "$bits"
    settle_prefix "$prefix" 120
    if ! in_prefix "$prefix" cmd /c exit; then
        echo "$script_name: the ${bits}-bit Wine prefix does not start programs; see $prefix.log" >&2
        exit 1
    fi
    settle_prefix "$prefix" 120
    echo "$mend_version" >"$prefix/.zelto-ready"
}
