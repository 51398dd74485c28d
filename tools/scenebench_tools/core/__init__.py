"""Shared by every tool: facts, files, signals, command lines, text, gnuplot. Imports no layer."""
