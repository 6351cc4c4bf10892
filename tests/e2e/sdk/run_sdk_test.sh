#!/usr/bin/env bash
# The SDK client against the server on a freshly written sample workspace.
# usage: run_sdk_test.sh <pelcro-mcp> <make_sample_workspace>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
[ -d "$here/node_modules/@modelcontextprotocol/sdk" ] || { echo "the MCP SDK is not installed: run scripts/setup" >&2; exit 1; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
"$2" "$tmp/workspace" >/dev/null
node "$here/sdk_client.mjs" "$1" "$tmp/workspace" conn-claude "$here/calls.json"
