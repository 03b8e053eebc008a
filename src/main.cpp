#include "lib.hpp"

int main() { return orvane::run_shell(); }
