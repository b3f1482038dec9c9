#!/usr/bin/env bash
# The include check's former name: it now covers every include of Sources/, the desktop folders among them.
exec python3 "$(dirname "${BASH_SOURCE[0]}")/check-includes.py"
