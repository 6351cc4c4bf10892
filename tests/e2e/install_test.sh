#!/usr/bin/env bash
# The server installed under a prefix, the prefix then moved elsewhere: it still loads the DuckDB
# library installed beside it (not the build's) and serves list_breaks from a workspace. With
# that library gone from the install, it never loads the one the build was configured with,
# though that is still on this machine. With no other to be had either (the library preloaded
# from <hiding library> hides every DuckDB library, as a machine without one), the call fails
# with a sentence naming the place beside the program first, and the session goes on.
# usage: install_test.sh <cmake> <build folder> <sample workspace> <build's DuckDB library>
#                        [<hiding library>]
set -euo pipefail
cmake="$1" tree="$2" sample="$3" built="$4" hiding="${5:-}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
"$cmake" --install "$tree" --prefix "$tmp/installed" >/dev/null
mv "$tmp/installed" "$tmp/moved"
server="$tmp/moved/bin/pelcro-mcp"
# <libdir>/pelcro-mcp/, the libdir being the platform's (lib, or lib/<triplet> for a /usr prefix).
library="$(find "$tmp/moved" -path "*/pelcro-mcp/libduckdb.so" | head -n 1)"
[ -x "$server" ] || { echo "no server at $server" >&2; exit 1; }
[ -n "$library" ] || { echo "no DuckDB library under $tmp/moved" >&2; exit 1; }
cp -R "$sample" "$tmp/workspace"
input='{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"host","version":"1"}}}
{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_breaks","arguments":{"run":"run-0002","limit":1}}}'
# The loader says which file each library was loaded from.
out="$(printf '%s\n' "$input" | LD_DEBUG=files LD_DEBUG_OUTPUT="$tmp/loads" \
  "$server" --workspace "$tmp/workspace" --connection conn-claude)"
answer="$(sed -n 2p <<<"$out")"
case "$answer" in
  *'"id":2'*'"isError":false'*) ;;
  *) echo "list_breaks was not served: $answer" >&2; exit 1 ;;
esac
grep -h "file=$library " "$tmp"/loads.* | grep -q "dynamically loaded" ||
  { echo "the server did not load $library" >&2; cat "$tmp"/loads.* >&2; exit 1; }
echo "installed, moved, served list_breaks with $library"

rm "$library"
# Whatever else the system's search may find by name, it is never the build's library.
rm -f "$tmp"/loads.*
out="$(printf '%s\n' "$input" | LD_DEBUG=files LD_DEBUG_OUTPUT="$tmp/loads" \
  "$server" --workspace "$tmp/workspace" --connection conn-claude)"
for path in "$built" "$(realpath "$built")"; do
  if grep -hF "file=$path " "$tmp"/loads.* | grep -q "dynamically loaded"; then
    echo "the installed server loaded the build's $path" >&2
    exit 1
  fi
  case "$out" in
    *"$path"*) echo "the installed server looked for the build's $path: $out" >&2; exit 1 ;;
  esac
done
echo "without $library, the installed server never looked for the build's library"

[ -n "$hiding" ] || exit 0
ping='{"jsonrpc":"2.0","id":3,"method":"ping"}'
out="$(printf '%s\n%s\n' "$input" "$ping" | LD_PRELOAD="$hiding" PELCRO_HIDDEN_LIBRARY=libduckdb \
  "$server" --workspace "$tmp/workspace" --connection conn-claude)"
# The ping may be answered while the call runs, before it.
answer="$(grep '"id":2,' <<<"$out" || true)"
first="it is looked for first beside the program, at $library, where an install puts it; $library: "
case "$answer" in
  *"the DuckDB library could not be loaded: $first"*'"isError":true'*) ;;
  *) echo "list_breaks did not name $library first: $out" >&2; exit 1 ;;
esac
grep -qx '{"id":3,"jsonrpc":"2.0","result":{}}' <<<"$out" ||
  { echo "the ping with the failed call was not answered: $out" >&2; exit 1; }
echo "without $library, list_breaks named it first"
