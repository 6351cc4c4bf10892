#!/usr/bin/env bash
# The SDK client against the server on a fresh copy of the sample workspace the build wrote.
# usage: run_sdk_test.sh <pelcro-mcp> <sample workspace>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
[ -d "$here/node_modules/@modelcontextprotocol/sdk" ] || { echo "the MCP SDK is not installed: run scripts/setup" >&2; exit 1; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cp -R "$2" "$tmp/workspace"
node "$here/sdk_client.mjs" "$1" "$tmp/workspace" conn-claude "$here/calls.json"
