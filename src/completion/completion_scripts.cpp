#include "completion/completion_scripts.hpp"

namespace pavix {
namespace {

constexpr std::string_view kBash = R"SCRIPT(
# Pavix bash completion script
# Install: pavix setup-autocomplete bash >> ~/.bashrc

_pavix_completions() {
    local cur prev
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD-1]}"

    local commands="new list run view configure explain status ai-repair improve delete help setup-autocomplete start-daemon stop-daemon slack templates export import stats undo"

    if [ "$COMP_CWORD" -eq 1 ]; then
        COMPREPLY=( $(compgen -W "${commands}" -- "${cur}") )
        return 0
    fi

    case "${prev}" in
        run|view|explain|ai-repair|improve|delete|export|undo|status|import)
            local workflows=""
            if [ -d "$HOME/.pavix/workflows" ]; then
                workflows=$(ls "$HOME/.pavix/workflows" 2>/dev/null | grep '\.json$' | sed 's/\.json$//')
            fi
            COMPREPLY=( $(compgen -W "${workflows}" -- "${cur}") )
            return 0
            ;;
        setup-autocomplete)
            COMPREPLY=( $(compgen -W "bash zsh fish" -- "${cur}") )
            return 0
            ;;
        configure)
            COMPREPLY=( $(compgen -W "slack" -- "${cur}") )
            return 0
            ;;
        slack)
            COMPREPLY=( $(compgen -W "list remove default" -- "${cur}") )
            return 0
            ;;
        templates)
            COMPREPLY=( $(compgen -W "list use" -- "${cur}") )
            return 0
            ;;
        new)
            return 0
            ;;
    esac
}

complete -F _pavix_completions pavix
)SCRIPT";

constexpr std::string_view kZsh = R"SCRIPT(
#compdef pavix
# Pavix zsh completion script
# Install: pavix setup-autocomplete zsh >> ~/.zshrc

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
    )

    if (( CURRENT == 2 )); then
        _describe 'command' commands
        return
    fi

    local -a workflows
    if [[ -d "$HOME/.pavix/workflows" ]]; then
        workflows=(${(f)"$(ls "$HOME/.pavix/workflows" 2>/dev/null | grep '\.json$' | sed 's/\.json$//')"})
    fi

    case "${words[2]}" in
        run|view|explain|ai-repair|improve|delete|export|undo)
            _describe 'workflow' workflows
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

_pavix "$@"
)SCRIPT";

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

complete -c pavix -f -n '__fish_seen_subcommand_from run view explain ai-repair improve delete export undo' -a '(__pavix_workflows)'
complete -c pavix -f -n '__fish_seen_subcommand_from setup-autocomplete' -a 'bash zsh fish'
complete -c pavix -f -n '__fish_seen_subcommand_from configure' -a 'slack'
complete -c pavix -f -n '__fish_seen_subcommand_from slack' -a 'list' -d 'List all workspaces'
complete -c pavix -f -n '__fish_seen_subcommand_from slack' -a 'remove' -d 'Remove a workspace'
complete -c pavix -f -n '__fish_seen_subcommand_from slack' -a 'default' -d 'Set default workspace'
complete -c pavix -f -n '__fish_seen_subcommand_from templates' -a 'list' -d 'List all templates'
complete -c pavix -f -n '__fish_seen_subcommand_from templates' -a 'use' -d 'Use a template'
complete -c pavix -f -n '__fish_seen_subcommand_from new'
)SCRIPT";

}  // namespace

std::string get_completion_script(std::string_view shell) {
  if (shell == "bash") return std::string(kBash);
  if (shell == "zsh") return std::string(kZsh);
  if (shell == "fish") return std::string(kFish);
  return {};
}

std::string get_install_instructions(std::string_view shell) {
  if (shell == "fish") {
    return R"(
To install fish autocomplete, run:

    mkdir -p ~/.config/fish/completions
    pavix setup-autocomplete fish > ~/.config/fish/completions/pavix.fish

Then restart your shell or run:
    source ~/.config/fish/completions/pavix.fish
)";
  }
  std::string name(shell);
  return "\nTo install " + name + " autocomplete, run:\n\n    pavix setup-autocomplete " + name +
         " >> ~/." + name + "rc\n    source ~/." + name + "rc\n\nOr manually add this line to ~/." +
         name + "rc:\n    eval \"$(pavix setup-autocomplete " + name + ")\"\n";
}

}  // namespace pavix
