# Sourced by the scripts that run the Windows build's programs. Sets wine,
# found by the rule the builds use (cmake/wine.cmake), and wineserver, its
# server, and exports WINEDEBUG=-all; exits when there is no wine. Needs
# cmake.
wine=$(cmake -P "$(dirname "${BASH_SOURCE[0]}")/../cmake/wine.cmake")
[ -n "$wine" ] || { echo "wine64 not found" >&2; exit 1; }
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
export WINEDEBUG=-all
