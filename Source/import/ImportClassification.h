#pragma once

#include <vector>

namespace zorvi::stemImport
{
/** Solves the square minimum-cost assignment problem with the Hungarian method (row and column
    potentials; rows are added one at a time in order, and each search is extended from the
    unvisited column with the smallest reduced cost, the lowest-numbered one on ties, so equal-cost
    answers are always the same).

    costs holds size x size finite values, row by row. Returns, for every row, the column it is
    assigned to; every column is used once. Returns an empty list when size is not positive, when
    costs does not hold size x size values, or when a cost is not finite.

    Pure; O(size^3) time and O(size) extra memory. */
std::vector<int> solveMinimumCostAssignment (const std::vector<double>& costs, int size);
} // namespace zorvi::stemImport
