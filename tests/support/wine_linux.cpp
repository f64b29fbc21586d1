/*
 * Answers a fixed no, without asking the running system anything.
 */
#include "support/wine.h"

bool runningUnderWine() {
    return false;
}
