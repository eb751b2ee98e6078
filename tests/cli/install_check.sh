#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the layout the program relies on:
# the binary in bin/, templates and the deployment example in share/pavix/, the manual page and
# the completion scripts.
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

# The manual page and the completion scripts, where man, bash-completion, zsh and fish look;
# each script is the one setup-autocomplete prints.
gzip -t "$prefix/share/man/man1/pavix.1.gz"
for installed in bash:share/bash-completion/completions/pavix zsh:share/zsh/vendor-completions/_pavix \
                 fish:share/fish/vendor_completions.d/pavix.fish; do
  shell=${installed%%:*}
  file=$prefix/${installed#*:}
  diff <(cat "$file"; echo) <(HOME="$home" "$prefix/bin/pavix" setup-autocomplete "$shell" 2>/dev/null)
done

# The installed program reads its deployment settings from its own share folder.
printf '{"DOCS_URL": "https://docs.example.test/installed"}' > "$prefix/share/pavix/deployment.json"
HOME="$home" "$prefix/bin/pavix" --help | grep -q "Documentation: https://docs.example.test/installed"
echo "install layout ok"
