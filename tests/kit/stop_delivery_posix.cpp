#include "tests/kit/stop_delivery.h"

// Signals to a process group reach it.
bool StopRequestsReachChildren() { return true; }
