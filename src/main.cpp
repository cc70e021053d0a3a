/*
 * Program entry point: hands control to run, which never returns.
 */
#include "lib.h"

int main() { larkscrib::run(); }
