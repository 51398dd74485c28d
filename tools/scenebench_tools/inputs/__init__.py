"""Reports, comparisons and fleets read, their totals checked. May import core."""
