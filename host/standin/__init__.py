"""Internals of the stand-in Rotora host: clock, wheel, chip planning,
the virtual table and its records.  The host modules Rotora, Live_Graph
and Percentages are thin faces over these."""
