#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the layout the program relies on:
# the binary in bin/, templates and the deployment example in share/pavix/.
set -euo pipefail
build_dir=$1
prefix=$(mktemp -d)
home=$(mktemp -d)
trap 'rm -rf "$prefix" "$home"' EXIT

cmake --install "$build_dir" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/pavix"
test -d "$prefix/share/pavix/templates"
test -f "$prefix/share/pavix/deployment.example.json"
test ! -e "$prefix/lib/pavix/pavix_testmod.so"
[ "$(HOME="$home" "$prefix/bin/pavix" --version)" = "pavix 1.2.0" ]

# The installed program reads its deployment settings from its own share folder.
printf '{"DOCS_URL": "https://docs.example.test/installed"}' > "$prefix/share/pavix/deployment.json"
HOME="$home" "$prefix/bin/pavix" --help | grep -q "Documentation: https://docs.example.test/installed"
echo "install layout ok"
