// Whether a request to stop can reach a child on this platform as the
// process layer sends it. On Windows it goes as a Ctrl+Break event to the
// child's console process group; Wine delivers no console control event to
// a program whose standard handles are pipes and refuses to make it a
// console (AllocConsole fails), so under Wine the tests that need one say
// so and skip.
#pragma once

bool StopRequestsReachChildren();
