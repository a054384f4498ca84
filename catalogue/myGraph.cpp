/*
 * Converts plotted values to pixel rows, falling back to the bottom edge whenever the scale cannot
 * be computed.
 */
#include "catalogue/myGraph.h"

#include <cmath>
#include <limits>

int GraphY(double top, double bottom, double value, int height) {
    const double range = std::fabs(top - bottom);
    if (range == 0 || !std::isfinite(range)) return height;
    // Example: top 100, bottom 0, value 25 and height 200 give 200 - 50 = 150.
    const double y = height - std::trunc(std::fabs(value - bottom) * height / range);
    if (!std::isfinite(y) || y < std::numeric_limits<int>::min() || y > std::numeric_limits<int>::max()) return height;
    return static_cast<int>(y);
}

int GraphYNonZero(double top, double bottom, double value, int height) {
    return GraphY(top, bottom == 0 ? 1 : bottom, value, height);
}
