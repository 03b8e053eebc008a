/*
 * Entry point that hands control to orvane::run_shell.
 */
#include "app.hpp"

int main() { orvane::run_shell(); }
