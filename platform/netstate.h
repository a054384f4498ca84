// Whether the machine is on line: some interface other than loopback is up and has an address.
#pragma once

#include <functional>

namespace netstate {

bool SystemReportsConnection();

// Tests replace the probe (for "off line"); an empty function restores the real one.
void SetConnectionProbe(std::function<bool()> probe);
bool ProbeConnection();

} // namespace netstate
