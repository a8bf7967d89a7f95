// The end of a test that leaves windows of ours behind: every one of them destroyed at once.
// Objects inside one of their own handlers go when it unwinds.
#pragma once

void DestroyAllDialogs();
