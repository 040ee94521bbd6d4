"""Prints a port free on every address, below the ephemeral range (see free_port)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lanxfer_harness import free_port  # noqa: E402

print(free_port())
