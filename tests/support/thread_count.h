// How many threads the test process has now (thread_count_linux.cpp, thread_count_windows.cpp).
#pragma once

int processThreadCount();
