/*
 * Under Wine no console control event reaches a child.
 */
#include "tests/kit/stop_delivery.h"

#include "tests/windows/wine.h"

bool StopRequestsReachChildren() { return !RunningUnderWine(); }
