# Sourced by the scripts that build, test, run or install: when scripts/deps
# has put a Node into build/node (the system's being too old for the front
# end's build), it goes first on PATH, for the script and all it starts.
vno_node_bin="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/node/node_modules/.bin"
if [ -x "$vno_node_bin/node" ]; then
  case ":$PATH:" in
    ":$vno_node_bin:"*) ;;
    *) PATH="$vno_node_bin:$PATH" ;;
  esac
  export PATH
fi
unset vno_node_bin
