# Sourced (not run) by the scripts that take something from the Debian archive:
# fetch-sqlite-source (the engine's source package), windows-deps (Qt's and
# OpenSSL's) and test-debian13 (the chroot's archive). The system's apt
# configuration is only read, never changed: source packages come through a
# private apt state of the caller's folder.
#
#   debian_source_entries [SUITE]   the system's `deb` entries (one-line and
#                                   deb822 files) as one-line deb-src entries;
#                                   with SUITE, only the entries of the system's
#                                   own release, moved to SUITE (see below)
#   debian_apt_prepare DIR [SUITE]  a private apt state in DIR with those
#                                   entries, its indexes read; sets debian_apt_opts
#   debian_apt_versions PACKAGE     the versions of a source package the private
#                                   state knows, newest first
#   debian_apt_source [--exactly] DEST PACKAGE [VERSION...]
#                                   unpacks the source package into DEST: the
#                                   first VERSION that downloads, then the newest,
#                                   then every other version the index lists (a
#                                   point release may have replaced a .dsc the
#                                   index still names); with --exactly only the
#                                   VERSIONs. Sets debian_apt_fetched.
#   debian_archive_uri              the system's Debian archive (the URI of its
#                                   entries for its own release)
#   debian_chroot_make ROOT SUITE LOG
#                                   a minimal SUITE system in ROOT (debootstrap
#                                   from that archive), its apt entries those of
#                                   the system moved to SUITE (with -updates and
#                                   -security); marks it ROOT/.zel-base
#
# Moving entries to SUITE: an entry for the system's release (its codename, or
# stable, oldstable, testing, unstable, sid) becomes one for SUITE, its
# -updates and -security entries SUITE's own (not for unstable, sid and
# experimental, which have none); entries of other archives and their
# -backports are left out. So a Debian 12 host fetches Debian 13's sources
# with its own mirrors and keyring.

debian_codename() {
    (. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
}

# The system's entries as "deb-src [OPTIONS] URI SUITE COMPONENTS...", one per
# suite and URI.
debian_system_entries() {
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        sed -n -E 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' "$f"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk '
            function flush() {
                if (types ~ /(^|[[:space:]])deb([[:space:]]|$)/ && enabled != "no") {
                    opt = (signed != "") ? "[signed-by=" signed "] " : ""
                    nu = split(uris, u, /[[:space:]]+/); ns = split(suites, s, /[[:space:]]+/)
                    for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++)
                        if (u[i] != "" && s[j] != "") print "deb-src " opt u[i] " " s[j] " " comps
                }
                types = uris = suites = comps = signed = enabled = ""
            }
            /^[[:space:]]*#/ { next }
            /^[[:space:]]*$/ { flush(); next }
            {
                key = $1; sub(/:$/, "", key); val = $0; sub(/^[^:]*:[[:space:]]*/, "", val)
                k = tolower(key)
                if (k == "types") types = val; else if (k == "uris") uris = val
                else if (k == "suites") suites = val; else if (k == "components") comps = val
                else if (k == "signed-by") signed = val; else if (k == "enabled") enabled = tolower(val)
            }
            END { flush() }' "$f"
    done
}

debian_source_entries() {
    local suite=${1:-}
    if [ -z "$suite" ]; then
        debian_system_entries
        return
    fi
    debian_system_entries | awk -v release="$(debian_codename)" -v target="$suite" '
        {
            # The suite is the word after the URI (after the [options], if any).
            i = 2
            if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
            s = $(i + 1); base = s; part = ""
            if (match(s, /-(updates|security)$/)) { base = substr(s, 1, RSTART - 1); part = substr(s, RSTART) }
            else if (s ~ /-/) next
            if (base != release && base !~ /^(stable|oldstable|testing|unstable|sid)$/) next
            if (part != "" && target ~ /^(unstable|sid|experimental)$/) next
            $(i + 1) = target part
            if (!seen[$0]++) print
        }'
}

debian_apt_opts=()
debian_apt_prepare() {
    local apt=$1 suite=${2:-}
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial"
    debian_source_entries "$suite" >"$apt/sources.list"
    if [ ! -s "$apt/sources.list" ]; then
        echo "no deb entries${suite:+ for the suite $suite} found in /etc/apt" >&2
        return 1
    fi
    debian_apt_opts=(-q -o "Dir::Etc::SourceList=$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
                     -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
                     -o APT::Sandbox::User="$(id -un)")
    echo "reading source indexes${suite:+ of $suite} (private apt state in $apt)" >&2
    apt-get "${debian_apt_opts[@]}" update >"$apt/update.log" 2>&1 ||
        echo "some source indexes could not be read (see $apt/update.log); trying anyway" >&2
}

debian_apt_versions() {
    apt-cache "${debian_apt_opts[@]}" showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' |
        sort -u | sort -r -V
}

debian_apt_fetched=""
debian_apt_source() {
    local exactly=0
    if [ "$1" = "--exactly" ]; then exactly=1; shift; fi
    local dest=$1 package=$2 version log
    shift 2
    log=$dest/source-$package.log
    mkdir -p "$dest"
    local versions=("$@")
    [ "$exactly" -eq 1 ] || versions+=("" $(debian_apt_versions "$package"))
    for version in "${versions[@]}"; do
        if (cd "$dest" && apt-get "${debian_apt_opts[@]}" source --only-source \
                "$package${version:+=$version}" >"$log" 2>&1); then
            debian_apt_fetched=${version:-newest}
            return 0
        fi
    done
    cat "$log" >&2
    echo "apt-get source $package failed" >&2
    return 1
}

debian_archive_uri() {
    debian_source_entries "$(debian_codename)" | awk '
        { i = 2; if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ } }
        $(i + 1) !~ /-(updates|security)$/ { print $i; exit }'
}

debian_chroot_make() {
    local root=$1 suite=$2 log=$3 mirror
    mirror=$(debian_archive_uri)
    mirror=${mirror:-http://deb.debian.org/debian}
    command -v debootstrap >/dev/null || {
        echo "installing debootstrap" >&2
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap >&2
    }
    echo "making a $suite system in $root (debootstrap from $mirror)" >&2
    rm -rf "$root"
    debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$log" 2>&1 || {
        tail -n 20 "$log" >&2
        echo "debootstrap failed (see $log)" >&2
        return 1
    }
    # The suite's updates and security fixes too, as an installed system has.
    local entries
    entries=$(debian_source_entries "$suite" | sed 's/^deb-src /deb /')
    [ -z "$entries" ] || printf '%s\n' "$entries" >"$root/etc/apt/sources.list"
    touch "$root/.zel-base"
}
