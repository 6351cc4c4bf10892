#!/usr/bin/env bash
# A host's one-shot script: its requests piped to the server, the input ending after the last.
# Every request is answered in order, the question and the relations too, and the server exits
# with 0, as the README says.
# usage: piped_requests_test.sh <pelcro-mcp> <make_sample_workspace>
set -euo pipefail
server="$1" writer="$2"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
"$writer" "$tmp/workspace" >/dev/null
initialize='{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"script","version":"1"}}}'
question='{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"query_run","arguments":{"run":"run-0002","query":"SELECT count(*) AS n FROM items"}}}'
relations='{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"list_relations","arguments":{"run":"run-0002"}}}'
set +e
printf '%s\n%s\n%s\n' "$initialize" "$question" "$relations" |
  "$server" --workspace "$tmp/workspace" --connection conn-claude >"$tmp/out" 2>"$tmp/err"
code=$?
set -e
fail() {
  echo "$1" >&2
  cat "$tmp/out" "$tmp/err" >&2
  exit 1
}
[ "$code" -eq 0 ] || fail "the server exited with $code"
[ "$(wc -l <"$tmp/out")" -eq 3 ] || fail "not three replies"
[ ! -s "$tmp/err" ] || fail "the server wrote on its standard error"
reply() { sed -n "$1p" "$tmp/out"; }
case "$(reply 1)" in *'"id":1,'*'"serverInfo"'*) ;; *) fail "initialize was not answered" ;; esac
case "$(reply 2)" in
  *'"id":2,'*'\"kind\":\"answer\"'*'"isError":false'*) ;;
  *) fail "the question was not answered" ;;
esac
case "$(reply 3)" in
  *'"id":3,'*'\"lines\":'*'"isError":false'*) ;;
  *) fail "the relations were not listed" ;;
esac
echo "three piped requests, three answers, exit 0"
