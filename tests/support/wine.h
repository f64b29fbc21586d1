// Whether the test runs as a Windows program under Wine, for the few checks whose answer is
// Wine's own and not that of the system the program is written for (each such check says why).
#pragma once

bool runningUnderWine();
