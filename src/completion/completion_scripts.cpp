/*
 * Keeps the bash, zsh and fish completion scripts as fixed raw-string constants and hands one out
 * by shell name, together with the text telling the user how to install it. Nothing in the scripts
 * is built at run time; only the install text for shells other than fish is assembled around the
 * name. Each script spells out its own command list, and the fish one does so twice (once as
 * subcommands, once after help), so a new command has to be written into every one of those places
 * to complete in all three shells.
 */
#include "completion/completion_scripts.hpp"

namespace pavix {
namespace {

// Every script offers the commands the command table parses, then one value at the position of
// a command's argument: a stored workflow id (a file name in ~/.pavix/workflows without its
// ".json"), a fixed choice, a command name after `help`, or a file name after `import`.

constexpr std::string_view kBash = R"SCRIPT(
# Pavix bash completion script
# Install: pavix setup-autocomplete bash >> ~/.bashrc

_pavix_completions() {
    local cur prev
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD-1]}"

    local commands="new list run view configure explain status ai-repair improve delete help setup-autocomplete start-daemon stop-daemon slack templates export import stats undo doctor"

    if [ "$COMP_CWORD" -eq 1 ]; then
        COMPREPLY=( $(compgen -W "${commands}" -- "${cur}") )
        return 0
    fi
    # Every command takes at most one value of its own.
    [ "$COMP_CWORD" -eq 2 ] || return 0

    case "${prev}" in
        run|view|explain|ai-repair|improve|delete|export|undo)
            local workflows=""
            if [ -d "$HOME/.pavix/workflows" ]; then
                workflows=$(ls "$HOME/.pavix/workflows" 2>/dev/null | grep '\.json$' | sed 's/\.json$//')
            fi
            COMPREPLY=( $(compgen -W "${workflows}" -- "${cur}") )
            ;;
        import)
            compopt -o filenames 2>/dev/null
            COMPREPLY=( $(compgen -f -- "${cur}") )
            ;;
        help)
            COMPREPLY=( $(compgen -W "${commands}" -- "${cur}") )
            ;;
        setup-autocomplete)
            COMPREPLY=( $(compgen -W "bash zsh fish" -- "${cur}") )
            ;;
        configure)
            COMPREPLY=( $(compgen -W "slack" -- "${cur}") )
            ;;
        slack)
            COMPREPLY=( $(compgen -W "list remove default" -- "${cur}") )
            ;;
        templates)
            COMPREPLY=( $(compgen -W "list use" -- "${cur}") )
            ;;
    esac
    return 0
}

complete -F _pavix_completions pavix
)SCRIPT";

// The zsh script serves both ways of installing it: sourced from ~/.zshrc (it loads the
// completion system when that has not happened yet and registers itself with compdef), and
// saved as _pavix in a folder of $fpath, where compinit finds it by its first line (which must
// therefore be "#compdef pavix") and runs it as the body of _pavix at the first completion.
constexpr std::string_view kZsh = R"SCRIPT(#compdef pavix
# Pavix zsh completion script
# Install: pavix setup-autocomplete zsh >> ~/.zshrc
# Or save it as _pavix in a folder of $fpath: pavix setup-autocomplete zsh > ~/.zfunc/_pavix

_pavix() {
    local -a commands
    commands=(
        'new:Create a new workflow from natural language'
        'list:List all workflows'
        'run:Run a workflow'
        'view:View workflow details'
        'configure:Configure integrations'
        'explain:Explain how a workflow works'
        'status:Show daemon status and scheduled workflows'
        'ai-repair:Fix a broken workflow with AI'
        'improve:Improve a workflow with AI suggestions'
        'delete:Delete a workflow'
        'help:Show help information'
        'setup-autocomplete:Setup shell autocomplete'
        'start-daemon:Start the scheduler daemon'
        'stop-daemon:Stop the scheduler daemon'
        'slack:Manage Slack workspaces'
        'templates:List and use workflow templates'
        'export:Export a workflow to JSON'
        'import:Import a workflow from JSON'
        'stats:Show usage statistics'
        'undo:Undo last workflow execution'
        'doctor:Check what this installation can do'
    )

    if (( CURRENT == 2 )); then
        _describe 'command' commands
        return
    fi
    # Every command takes at most one value of its own.
    (( CURRENT == 3 )) || return 1

    local -a workflows
    workflows=("$HOME"/.pavix/workflows/*.json(N:t:r))

    case "${words[2]}" in
        run|view|explain|ai-repair|improve|delete|export|undo)
            _describe 'workflow' workflows
            ;;
        import)
            _files
            ;;
        help)
            _describe 'command' commands
            ;;
        setup-autocomplete)
            local -a shells
            shells=('bash' 'zsh' 'fish')
            _describe 'shell' shells
            ;;
        configure)
            local -a services
            services=('slack')
            _describe 'service' services
            ;;
        slack)
            local -a actions
            actions=('list' 'remove' 'default')
            _describe 'action' actions
            ;;
        templates)
            local -a actions
            actions=('list' 'use')
            _describe 'action' actions
            ;;
    esac
}

if [[ "${funcstack[1]}" == _pavix ]]; then
    # Loaded from $fpath by the completion system: this is the first completion.
    _pavix "$@"
else
    # Sourced: load the completion system if ~/.zshrc has not, then register.
    if (( ! ${+functions[compdef]} )); then
        autoload -Uz compinit
        compinit
    fi
    compdef _pavix pavix
fi
)SCRIPT";

// fish loads this file by the command's name from its completions folder, so unlike the zsh text
// it needs no marker line and no registration call. The bare "complete -c pavix -f" turns off
// file-name completion at every position, which is why only the value after import, given -F,
// offers files. __pavix_value_of reads the words before the cursor; a count of two means the
// program name and one command, so the word being typed is that command's first value, the same
// position the bash and zsh scripts check.
constexpr std::string_view kFish = R"SCRIPT(
# Pavix fish completion script
# Install: pavix setup-autocomplete fish > ~/.config/fish/completions/pavix.fish

function __pavix_workflows
    if test -d "$HOME/.pavix/workflows"
        for file in $HOME/.pavix/workflows/*.json
            basename $file .json
        end
    end
end

# True when the word being completed is the value right after one of the given commands.
function __pavix_value_of
    set -l words (commandline -opc)
    test (count $words) -eq 2; and contains -- $words[2] $argv
end

complete -c pavix -f
complete -c pavix -f -n '__fish_use_subcommand' -a 'new' -d 'Create a new workflow'
complete -c pavix -f -n '__fish_use_subcommand' -a 'list' -d 'List all workflows'
complete -c pavix -f -n '__fish_use_subcommand' -a 'run' -d 'Run a workflow'
complete -c pavix -f -n '__fish_use_subcommand' -a 'view' -d 'View workflow details'
complete -c pavix -f -n '__fish_use_subcommand' -a 'configure' -d 'Configure integrations'
complete -c pavix -f -n '__fish_use_subcommand' -a 'explain' -d 'Explain workflow'
complete -c pavix -f -n '__fish_use_subcommand' -a 'status' -d 'Show daemon status'
complete -c pavix -f -n '__fish_use_subcommand' -a 'ai-repair' -d 'Fix workflow with AI'
complete -c pavix -f -n '__fish_use_subcommand' -a 'improve' -d 'Improve workflow'
complete -c pavix -f -n '__fish_use_subcommand' -a 'delete' -d 'Delete workflow'
complete -c pavix -f -n '__fish_use_subcommand' -a 'help' -d 'Show help'
complete -c pavix -f -n '__fish_use_subcommand' -a 'setup-autocomplete' -d 'Setup autocomplete'
complete -c pavix -f -n '__fish_use_subcommand' -a 'start-daemon' -d 'Start scheduler daemon'
complete -c pavix -f -n '__fish_use_subcommand' -a 'stop-daemon' -d 'Stop scheduler daemon'
complete -c pavix -f -n '__fish_use_subcommand' -a 'slack' -d 'Manage Slack workspaces'
complete -c pavix -f -n '__fish_use_subcommand' -a 'templates' -d 'List and use templates'
complete -c pavix -f -n '__fish_use_subcommand' -a 'export' -d 'Export workflow to JSON'
complete -c pavix -f -n '__fish_use_subcommand' -a 'import' -d 'Import workflow from JSON'
complete -c pavix -f -n '__fish_use_subcommand' -a 'stats' -d 'Show usage statistics'
complete -c pavix -f -n '__fish_use_subcommand' -a 'undo' -d 'Undo last execution'
complete -c pavix -f -n '__fish_use_subcommand' -a 'doctor' -d 'Check the installation'

complete -c pavix -f -n '__pavix_value_of run view explain ai-repair improve delete export undo' -a '(__pavix_workflows)'
complete -c pavix -F -n '__pavix_value_of import'
complete -c pavix -f -n '__pavix_value_of help' -a 'new list run view configure explain status ai-repair improve delete help setup-autocomplete start-daemon stop-daemon slack templates export import stats undo doctor'
complete -c pavix -f -n '__pavix_value_of setup-autocomplete' -a 'bash zsh fish'
complete -c pavix -f -n '__pavix_value_of configure' -a 'slack'
complete -c pavix -f -n '__pavix_value_of slack' -a 'list' -d 'List all workspaces'
complete -c pavix -f -n '__pavix_value_of slack' -a 'remove' -d 'Remove a workspace'
complete -c pavix -f -n '__pavix_value_of slack' -a 'default' -d 'Set default workspace'
complete -c pavix -f -n '__pavix_value_of templates' -a 'list' -d 'List all templates'
complete -c pavix -f -n '__pavix_value_of templates' -a 'use' -d 'Use a template'
)SCRIPT";

}  // namespace

// The match is exact and case-sensitive, so "Bash" or "bash " also yields the empty string, which
// is the only sign of an unknown name since nothing is thrown. Each call returns a new copy of the
// constant.
std::string get_completion_script(std::string_view shell) {
  if (shell == "bash") return std::string(kBash);
  if (shell == "zsh") return std::string(kZsh);
  if (shell == "fish") return std::string(kFish);
  return {};
}

// Only "fish" has its own text; every other name, known or not, takes the rc-file form with the
// name pasted in as given. The fish text redirects with a single > into a file of its own, so
// running it again replaces the script, while the rc-file form appends with >>, so each run adds
// another copy.
std::string get_install_instructions(std::string_view shell) {
  if (shell == "fish") {
    // mkdir -p comes first because the redirection fails when the completions folder does not
    // exist yet, and -p makes it harmless when it does.
    return R"(
To install fish autocomplete, run:

    mkdir -p ~/.config/fish/completions
    pavix setup-autocomplete fish > ~/.config/fish/completions/pavix.fish

Then restart your shell or run:
    source ~/.config/fish/completions/pavix.fish
)";
  }
  // Copied into a std::string so it can be joined with + below; before C++26 the standard library
  // has no operator+ between std::string and std::string_view.
  std::string name(shell);
  // For "bash" this gives "To install bash autocomplete, run:", then "pavix setup-autocomplete
  // bash >> ~/.bashrc" and "source ~/.bashrc", then the alternative line eval "$(pavix
  // setup-autocomplete bash)". The appended copy stays as it was written, whereas the eval line
  // asks the program for the script at every shell start and so follows later changes to the
  // command list.
  return "\nTo install " + name + " autocomplete, run:\n\n    pavix setup-autocomplete " + name +
         " >> ~/." + name + "rc\n    source ~/." + name + "rc\n\nOr manually add this line to ~/." +
         name + "rc:\n    eval \"$(pavix setup-autocomplete " + name + ")\"\n";
}

}  // namespace pavix
