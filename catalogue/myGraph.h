// Plot scaling for the traffic meter.
#pragma once

// Vertical pixel position of `value` in a plot of `height` pixels whose top edge stands for
// `top` and bottom edge for `bottom`; `height` when the range is empty or the arithmetic fails.
int GraphY(double top, double bottom, double value, int height);
// As GraphY, with a bottom of 0 taken as 1.
int GraphYNonZero(double top, double bottom, double value, int height);
