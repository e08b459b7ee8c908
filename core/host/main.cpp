/*
 * Hands control to run_app, whose result becomes the exit status.
 */
#include "core/host/app.hpp"

int main() { return sorvane::run_app(); }
