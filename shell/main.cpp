/*
 * The exit status of the process is whatever run_app returns.
 */
#include "shell/app.hpp"

int main() { return sorvane::run_app(); }
